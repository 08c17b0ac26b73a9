// The yardstick of the desktop benchmark: a bare WebKitGTK window showing the
// same embedded page, with nothing of the program around it (no bridge, no
// plugins, no tray, no broker). It runs the benchmark's script at document
// start and appends the page's messages to the file named in argument 2.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorbel/config/asset_protocol.hpp"
#include "quorbel/config/embedded_files.hpp"

namespace {

// Global because on_message is connected without user data; main sets it before the page can send
// anything.
std::string report_path;

// Answers each quorbel: address from the embedded files. Only the path is looked up, so the host
// plays no part in finding a file.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  auto served = quorbel::config::serve_asset(quorbel::config::embedded_web_files(),
                                             webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit reads the stream after this function has returned, so the body moves to the heap and is
  // deleted when the last reference to the GBytes goes. Only the body is moved out, so
  // served->content_type is still valid below.
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   served->content_type.c_str());
  // Gives up only this function's references; the request holds the stream, and the stream holds
  // the bytes.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // Opened and closed for each message, so a line is in the file at once for the benchmark, which
  // polls the report while this window runs.
  std::ofstream(report_path, std::ios::app) << text << "\n";
  // jsc_value_to_string returns a newly allocated string that the caller must free.
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  // Both arguments are needed: the script to run, then the report file.
  if (argc < 3)
    return 2;
  report_path = argv[2];
  std::ifstream in(argv[1]);
  std::ostringstream script;
  script << in.rdbuf();
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme must be known before the page is loaded below, or its address could not be served.
  webkit_web_context_register_uri_scheme(context, "quorbel", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of a custom scheme are not a secure context by default; this and the CORS setting let
  // the page use what it would have over https.
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorbel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorbel");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Injected at document start, the script runs before the page's own scripts and can report when
  // the document began. Frames inside the page do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler(manager, "quorbelTest");
  // The signal's detail after the two colons must equal the handler name registered above, or
  // on_message is not called.
  g_signal_connect(manager, "script-message-received::quorbelTest", G_CALLBACK(on_message),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, and with it the process.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_fullscreen(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorbel://app.localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
