// The shell's GTK 3 + WebKitGTK backend.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "quorbel/config/asset_protocol.hpp"
#include "quorbel/config/context_thread.hpp"
#include "quorbel/config/window_policy.hpp"
#include "quorbel/desktop/bridge.hpp"
#include "quorbel/desktop/console_log.hpp"
#include "quorbel/desktop/navigation.hpp"
#include "quorbel/desktop/shell.hpp"
#include "quorbel/desktop/sign_in.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::desktop {
namespace {

// The one event emitted here. A subscription to another name is stored in listeners but gets no
// call from emit_resized.
constexpr std::string_view kResizedEvent = "window://resized";
#ifdef QUORBEL_TEST_SEAMS
constexpr const char* kTestHandler = "quorbelTest";
#endif

#ifdef QUORBEL_TEST_SEAMS
// A file that cannot be opened reads as an empty text, without an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
#endif

// Runs a std::function handed over from any thread on the main context.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removes the source after one run; GLib then calls free_posted, which deletes the function and
  // all it captured.
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}
// The function moves to the heap, since GLib carries only a pointer, and free_posted deletes it
// after the run. From a thread that does not own the main context the work is queued with the
// given priority; on the thread that owns it, GLib runs the work before this returns.
void post_main(std::function<void()> work, gint priority = G_PRIORITY_DEFAULT) {
  g_main_context_invoke_full(nullptr, priority, run_posted,
                             new std::function<void()>(std::move(work)), free_posted);
}

// One open call of the page: the reply object and the message's value, whose
// context the answer is made in. Released on the main thread only.
struct PendingReply {
  // Both members are references that on_invoke took for itself; the destructor gives back exactly
  // those two.
  WebKitScriptMessageReply* reply;
  JSCValue* message;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }
};

}  // namespace

std::string command_not_allowed(std::string_view name) {
  return std::string(name) + " not allowed: the command is not granted to this window";
}

// The shell's whole state, together with the GTK and WebKit callbacks, which get a pointer to it
// as their user data. Shell keeps it on the heap, so the address stays the same, and it must
// outlive the signals connected with it. Apart from the atomic flag nothing is locked: the fields
// belong to the main thread.
struct Shell::Backend {
  // Borrowed: the context must outlive the shell, since assets, permissions and the icon's pixels
  // are read from it later.
  const config::AppContext& context;
  ShellOptions options;
  ShellHandlers handlers;
  // Made once for each Backend. The injected bridge script and read_bridge_call must have the same
  // value, or calls from the page go unanswered.
  std::string secret = make_bridge_secret();
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  // Null until create_window has run, which is why the callbacks test it.
  WebKitWebView* view = nullptr;
  // The app's page the main view showed last, for a failed load to return to.
  std::string last_app_address;
  bool fullscreen = false;
  bool setup_done = false;
  // Set by the first quit and not cleared again. It also tells run which exit code to return, and
  // keeps a closing sign-in window from loading another page.
  std::atomic<bool> exiting{false};
  int exit_code = 0;
  // A multimap, since one event can have several callbacks. The callback's number also serves as
  // the subscription's id in listen and unlisten.
  std::multimap<std::string, long long> listeners;  // event -> page callback
  CommandContext command_context;
  // The outside sign-in underway, in its own window: see sign_in.hpp.
  std::optional<SignInFlow> sign_in;
  // Neither pointer owns its widget. Both are cleared by on_sign_in_destroyed, so a non-null
  // window means that a sign-in window still exists.
  GtkWidget* sign_in_window = nullptr;
  WebKitWebView* sign_in_view = nullptr;

  Backend(const config::AppContext& c, ShellOptions o) : context(c), options(std::move(o)) {}

  // --- the asset protocol: the embedded table, nothing else
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Each path has to finish the request, with an error or with a response; a return without
    // either would leave the load waiting. The host selects what may be served and under which
    // policy, and the path is then looked up in the embedded assets only.
    auto* self = static_cast<Backend*>(data);
    GError* error = nullptr;
    // With this flag escapes in the path are not decoded here: a %20 reaches the asset lookup as
    // %20.
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
    if (uri == nullptr) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // Host and path point into the parsed address, so both are copied before it is released. The
    // host can be null, for which an empty text stands in; that matches none of the hosts below
    // and ends as unknown.
    const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    const config::SecurityConfig& security = self->context.app_config.security;
    std::expected<config::AssetResponse, config::AssetError> served;
    if (host == kAppHost) {
      served = config::serve_asset(self->context.assets, path, security.content_security_policy);
    } else if (host == config::kBotCheckFrameHost) {
      // The bot check's own origin serves its one page, nothing of the app.
      served = config::serve_frame_page(self->context.assets, config::kBotCheckFramePage, path,
                                        security.bot_check_frame_policy);
    } else if (host == config::kMapsFrameHost) {
      // As with the bot check, this origin has one page and a policy of its own, so the rest of
      // the asset table cannot be reached through it.
      served = config::serve_frame_page(self->context.assets, config::kMapsFramePage, path,
                                        security.maps_frame_policy);
    } else {
      // WebKit copies the error, so it is freed here, as in the other failing paths.
      GError* refused = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, refused);
      g_error_free(refused);
      return;
    }
    if (!served) {
      GError* missing =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str());
      webkit_uri_scheme_request_finish_error(request, missing);
      g_error_free(missing);
      return;
    }
    // The body moves to the heap and GBytes uses its storage without another copy. The free
    // function deletes the vector when the last reference goes, which can be long after this
    // callback: the stream still holds one while WebKit reads.
    auto* body = new std::vector<std::uint8_t>(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served->headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes over the headers, so they are not released below, unlike the response,
    // the stream and the bytes.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- the invoke bridge
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    // One call runs from here through read_bridge_call and dispatch to a Responder, whose sink
    // brings the answer back to the main thread. TRUE is returned in every case, which marks the
    // message as handled even when it is dropped.
    auto* self = static_cast<Backend*>(data);
    // Only the app origin's top frame knows the secret; a page of another
    // origin in the web view gets nothing either. Neither is answered.
    const char* address = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
    // The address tested is that of the view's top document, so calls are dropped while it shows a
    // page from elsewhere. Nothing is read from a message that is not a string.
    if (address == nullptr || !is_app_address(address) || !jsc_value_is_string(message))
      return TRUE;
    char* text = jsc_value_to_string(message);
    auto call = read_bridge_call(text, self->secret);
    g_free(text);
    if (!call)
      return TRUE;
    // WebKit lends the reply and the message for the length of this signal. An answer may come
    // later, from another thread, so both get a reference of their own, which PendingReply gives
    // back.
    webkit_script_message_reply_ref(reply);
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{reply, JSC_VALUE(g_object_ref(message))}, [](PendingReply* p) {
          // The last holder may be a worker thread: release on the main one.
          post_main([p]() { delete p; });
        });
    // The answer's closure takes the caller's only other reference, so the
    // reply is released on the main thread right after it is sent, without a
    // second hop. Answers go before redraws and timers: the page waits on them.
    Responder responder([pending](Answer answer) mutable {
      // Moving out of the captures is sound because Responder::answer calls its sink at most once.
      // The closure goes into a std::function, which must be copyable; the shared pointer makes
      // that possible for a reply that must be released just once.
      post_main(
          [pending = std::move(pending), answer = std::move(answer)]() {
            if (answer) {
              JSCValue* value =
                  jsc_value_new_string(jsc_value_get_context(pending->message), answer->c_str());
              webkit_script_message_reply_return_value(pending->reply, value);
              g_object_unref(value);
            } else {
              webkit_script_message_reply_return_error_message(pending->reply,
                                                               answer.error().c_str());
            }
          },
          G_PRIORITY_HIGH);
    });
    // From here the responder alone owes the answer. If it is dropped without one, its destructor
    // rejects, so the page's call does not stay open.
    self->dispatch(std::move(*call), std::move(responder));
    return TRUE;
  }

  // The prefix decides the route. A plugin command is checked against the permissions before its
  // name is looked at, so one that is not granted is rejected as not allowed even if no such
  // command exists. Other names go to the program's handler, with no permission check here.
  void dispatch(BridgeCall call, Responder responder) {
    if (call.command.starts_with("plugin:")) {
      if (!context.permission_data.is_command_allowed(config::kMainWindow, call.command,
                                                      config::CallOrigin::Local)) {
        responder.reject(command_not_allowed(call.command));
        return;
      }
      plugin_command(call, responder);
      return;
    }
    // The command takes over the responder. A handler that returns Handled may have moved it away
    // to answer later; one that returns anything else must leave it in place, because the
    // rejection below needs it. Without a handler each such command is rejected as not found.
    CommandCall command{call.command, std::move(call.args), std::move(responder)};
    if (handlers.on_command && handlers.on_command(command) == Dispatch::Handled)
      return;
    command.responder.reject(command_not_found(command.name));
  }

  // The granted plugin commands the page uses; a granted one that the
  // program does not serve is not found.
  void plugin_command(const BridgeCall& call, Responder& responder) {
    const std::string& name = call.command;
    // Answers are JSON texts, so a version 1.4.0 is sent with its quotes, as "1.4.0".
    const auto json = [](const nlohmann::json& value) { return value.dump(); };
    if (name == "plugin:app|version") {
      responder.resolve(json(context.app_config.version));
      return;
    }
    if (name == "plugin:app|name") {
      responder.resolve(json(context.app_config.product_name));
      return;
    }
    if (name == "plugin:app|identifier") {
      responder.resolve(json(context.app_config.identifier));
      return;
    }
    // Checked once for all window commands, before the single names. A missing label stands for
    // the main window; a label that is no string, or names another window, is rejected.
    if (name.starts_with("plugin:window|")) {
      const auto label = call.args.find("label");
      if (label != call.args.end() &&
          !(label->is_string() && label->get<std::string>() == config::kMainWindow)) {
        responder.reject("window not found");
        return;
      }
    }
    if (name == "plugin:window|is_fullscreen") {
      // The flag follows the window-state event and not the last request, so it can still hold the
      // old value just after set_fullscreen was answered.
      responder.resolve(fullscreen ? "true" : "false");
      return;
    }
    if (name == "plugin:window|set_fullscreen") {
      const auto value = call.args.find("value");
      if (value == call.args.end() || !value->is_boolean()) {
        responder.reject(
            "invalid args `value` for command `set_fullscreen`: command set_fullscreen missing "
            "required key value");
        return;
      }
      // GTK only passes the wish on to the window manager. The answer says that the request was
      // made; on_window_state records the change when it has happened.
      if (value->get<bool>())
        gtk_window_fullscreen(GTK_WINDOW(window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(window));
      responder.resolve("null");
      return;
    }
    if (name == "plugin:window|is_visible") {
      responder.resolve(gtk_widget_get_visible(window) ? "true" : "false");
      return;
    }
    if (name == "plugin:event|listen") {
      const auto event = call.args.find("event");
      const auto handler = call.args.find("handler");
      if (event == call.args.end() || !event->is_string() || handler == call.args.end() ||
          !handler->is_number_integer()) {
        responder.reject("invalid args for command `listen`: expected event and handler");
        return;
      }
      const long long id = handler->get<long long>();
      // Callback 7 is answered with "7", and unlisten with eventId 7 removes it. Listening twice
      // with the same callback stores two entries, and it is then called twice for each event.
      listeners.emplace(event->get<std::string>(), id);
      responder.resolve(std::to_string(id));
      return;
    }
    if (name == "plugin:sign-in|open") {
      const auto url = call.args.find("url");
      if (url == call.args.end() || !url->is_string()) {
        responder.reject("invalid args `url` for command `open`: expected a string");
        return;
      }
      // Resolved as soon as the window is open, not when the user has signed in. The outcome
      // arrives later, as a page loaded in the main view.
      auto opened = open_sign_in(url->get<std::string>());
      if (opened)
        responder.resolve("null");
      else
        responder.reject(opened.error());
      return;
    }
    if (name == "plugin:event|unlisten") {
      const auto id = call.args.find("eventId");
      // Removes each entry with this number, whatever its event. A missing or unknown id changes
      // nothing and is still answered with null.
      if (id != call.args.end() && id->is_number_integer())
        std::erase_if(listeners,
                      [&](const auto& entry) { return entry.second == id->get<long long>(); });
      responder.resolve("null");
      return;
    }
    responder.reject(command_not_found(name));
  }

  // Called on each configure event and on each change of the fullscreen state. A configure event
  // also comes when the window only moves, so the page can get the same size again.
  void emit_resized() {
    if (view == nullptr || window == nullptr)
      return;
    // When the size cannot be read the event is still sent, with an empty object as its payload.
    auto metrics = window_metrics();
    nlohmann::json payload = nlohmann::json::object();
    if (metrics)
      payload = {{"width", metrics->first.width}, {"height", metrics->first.height}};
    const auto range = listeners.equal_range(std::string(kResizedEvent));
    for (auto it = range.first; it != range.second; ++it) {
      const std::string script = event_script(it->second, kResizedEvent, payload);
      // The script's result is not collected: no callback is given, so an error in the page's
      // listener goes unnoticed here. The length -1 means that the text ends at its zero byte.
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  }

  // Returns the outer size in physical pixels together with the scale. Before the window exists,
  // or before GTK has realised it, there is no GDK window to measure and an error text is
  // returned.
  std::expected<std::pair<OuterSize, double>, std::string> window_metrics() {
    if (window == nullptr)
      return std::unexpected(std::string("the window is gone"));
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr)
      return std::unexpected(std::string("the window is not realised"));
    // Frame extents include the title bar and borders of the window manager, hence an outer size.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    // Frame extents are in logical (application) pixels; physical = logical
    // * scale.
    OuterSize outer{static_cast<std::uint32_t>(frame.width * scale),
                    static_cast<std::uint32_t>(frame.height * scale)};
    // A frame of 1280 by 800 at scale 2 gives 2560 by 1600 and 2.0.
    return std::pair{outer, static_cast<double>(scale)};
  }

  // --- the window
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    // TRUE in both cases keeps GTK from destroying the window. Hidden, it keeps its view and the
    // running page, and show can bring both back. Without a close_quits handler closing only
    // hides.
    auto* self = static_cast<Backend*>(data);
    if (self->handlers.close_quits && self->handlers.close_quits()) {
      self->quit(0);
      return TRUE;
    }
    gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    // Other state changes, such as maximising or losing focus, come through the same signal and
    // are passed over. FALSE lets GTK go on with its own handling.
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
      self->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      self->emit_resized();
    }
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Backend*>(data)->emit_resized();
    return FALSE;
  }

  // --- what the window shows: see navigation.hpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // Works out a verdict from the address and the way it was asked for, then calls exactly one of
    // use and ignore and returns TRUE. For decision types not listed here it returns FALSE, which
    // leaves them to WebKit.
    auto* self = static_cast<Backend*>(data);
    const std::vector<std::string>& frames = self->context.app_config.security.frame_origins;
    std::string address;
    Verdict verdict = Verdict::Refuse;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool gesture = webkit_navigation_action_is_user_gesture(action);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          verdict = new_window_verdict(address, gesture);
        } else {
          // The name is null when the navigation names no target. A link inside a frame with
          // target _top or _parent would replace what lies above the frame, and navigation_verdict
          // is told so.
          const char* target = webkit_navigation_action_get_frame_name(action);
          const std::string_view name = target != nullptr ? target : "";
          verdict = navigation_verdict(
              address,
              {.user_gesture = gesture, .targets_top = name == "_top" || name == "_parent"},
              frames);
          // Only a refused browser address is reported, so that a link which seems dead leaves a
          // trace. The text goes through redact_share_tokens first, since an address can carry a
          // token.
          if (verdict == Verdict::Refuse && is_browser_address(address))
            std::cerr << redact_share_tokens("Quorbel refused to load " + address +
                                             ": not chosen by the user")
                      << "\n";
        }
        break;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        address = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // Asked again when the response arrives, now with the knowledge of whether it is the main
        // document or something inside a frame.
        verdict = response_verdict(
            address, webkit_response_policy_decision_is_main_frame_main_resource(response), frames);
        break;
      }
      default:
        return FALSE;
    }
    if (verdict == Verdict::Allow) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // The view has already dropped the load here, so the address opens in the browser only and the
    // app's page stays.
    if (verdict == Verdict::OpenInBrowser)
      self->open_in_browser(address);
    return TRUE;
  }

  // window.open(): no window is made; one the user asked for to an http(s)
  // address opens in the browser, as a clicked link does.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // Uses the same verdict as the new-window case in on_decide_policy, so both ways of asking for
    // a window are treated alike. Null tells WebKit that no view was made.
    const std::string address =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (new_window_verdict(address, webkit_navigation_action_is_user_gesture(action)) ==
        Verdict::OpenInBrowser)
      static_cast<Backend*>(data)->open_in_browser(address);
    return nullptr;
  }

  // A load that fails shows no error page in place of the app: the document
  // shown stays, or, when the failed load had replaced it already, the app's
  // last page comes back. The app's own pages keep the view's page.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* address,
                                 GError* error, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    const std::string failed = address != nullptr ? address : "";
    if (is_app_address(failed))
      return FALSE;
    // An ignored policy decision can also end up here as a failed load. That one was intended and
    // is not reported. The error may be null, which g_error_matches accepts.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      std::cerr << redact_share_tokens("Quorbel could not load " + failed + ": " +
                                       (error != nullptr ? error->message : "failed"))
                << "\n";
    // Before the commit the old document is still on show, so nothing needs to be loaded. After it
    // the failed page has taken its place. The address is empty only until a first app page was
    // committed.
    if (event == WEBKIT_LOAD_COMMITTED && !self->last_app_address.empty())
      webkit_web_view_load_uri(self->view, self->last_app_address.c_str());
    return TRUE;
  }

  static gboolean on_load_failed_tls(WebKitWebView*, gchar* address, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer) {
    // TRUE ends the handling here; no exception for the certificate is added, so the page stays
    // unloaded.
    std::cerr << redact_share_tokens("Quorbel could not load " +
                                     std::string(address != nullptr ? address : "") +
                                     ": its certificate is not trusted")
              << "\n";
    return TRUE;
  }

  void open_in_browser(const std::string& address) {
    // A function given in the options replaces GTK's own way entirely, including the report of a
    // failure.
    if (options.open_in_browser) {
      options.open_in_browser(address);
      return;
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window), address.c_str(), GDK_CURRENT_TIME, &error)) {
      std::cerr << redact_share_tokens("Quorbel cannot open " + address +
                                       " in the browser: " + error->message)
                << "\n";
      g_error_free(error);
    }
  }

  // --- the sign-in window: an outside sign-in page, with no bridge, no
  // script of ours, none of the app's pages and nothing kept; its return
  // address completes the sign-in in the main window.
  std::expected<void, std::string> open_sign_in(const std::string& address) {
#ifdef QUORBEL_TEST_SEAMS
    constexpr bool kLoopbackHttp = true;  // the backend double
#else
    constexpr bool kLoopbackHttp = false;
#endif
    // The address is checked before anything else, and the flow is stored only after the test for
    // an open window. A refused second request therefore leaves the sign-in underway untouched.
    auto flow = start_sign_in(address, kLoopbackHttp);
    if (!flow)
      return std::unexpected(flow.error());
    if (sign_in_window != nullptr)
      return std::unexpected(std::string("a sign-in window is already open"));
    sign_in = std::move(*flow);

    // A fresh ephemeral context keeps cookies and storage in memory only. It shares nothing with
    // the main view's context, so neither the app's scheme nor the bridge's content manager is
    // registered for this view.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    sign_in_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, nullptr));
    // The view now holds the context, and the context the data manager, so the local references
    // can go.
    g_object_unref(web_context);
    WebKitSettings* settings = webkit_web_view_get_settings(sign_in_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    g_signal_connect(sign_in_view, "decide-policy", G_CALLBACK(on_sign_in_policy), this);
    g_signal_connect(sign_in_view, "load-failed", G_CALLBACK(on_sign_in_load_failed), this);
    g_signal_connect(sign_in_view, "load-changed", G_CALLBACK(on_sign_in_load_changed), this);
    // A new address and a new title both lead to the same redraw of the header.
    g_signal_connect(sign_in_view, "notify::uri", G_CALLBACK(on_sign_in_title), this);
    g_signal_connect(sign_in_view, "notify::title", G_CALLBACK(on_sign_in_title), this);

    sign_in_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(sign_in_window), bar);
    gtk_window_set_transient_for(GTK_WINDOW(sign_in_window), GTK_WINDOW(window));
    // Modal and transient: the main window takes no input while the sign-in is open, and it takes
    // the sign-in window along when it is destroyed.
    gtk_window_set_modal(GTK_WINDOW(sign_in_window), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(sign_in_window), TRUE);
    gtk_window_set_position(GTK_WINDOW(sign_in_window), GTK_WIN_POS_CENTER_ON_PARENT);
    // Within the main window on a small screen.
    const int width = std::clamp(gtk_widget_get_allocated_width(window) - 32, 320, 640);
    // A main window of 1024 by 700 gives 640 by 668: the width meets its upper bound, the height
    // is 700 less 32. At 400 by 400 it is 368 by 400, since the lower bound wins over the margin.
    const int height = std::clamp(gtk_widget_get_allocated_height(window) - 32, 400, 720);
    gtk_window_set_default_size(GTK_WINDOW(sign_in_window), width, height);
    // The window takes over the view's floating reference, so destroying the window releases the
    // view as well.
    gtk_container_add(GTK_CONTAINER(sign_in_window), GTK_WIDGET(sign_in_view));
    g_signal_connect(sign_in_window, "destroy", G_CALLBACK(on_sign_in_destroyed), this);
    // Set before the load starts, so that the header names the address from the beginning. It
    // needs sign_in_window to be set, or it returns without doing anything.
    show_sign_in_address(sign_in->address);
    webkit_web_view_load_uri(sign_in_view, sign_in->address.c_str());
    gtk_widget_show_all(sign_in_window);
    gtk_widget_grab_focus(GTK_WIDGET(sign_in_view));
    return {};
  }

  // The header shows where the page comes from, so that the user sees where
  // they type their password; the page's own title below it.
  void show_sign_in_address(const std::string& address) {
    // The view's signals are connected before the window is made, and can also come after it is
    // gone.
    if (sign_in_window == nullptr)
      return;
    std::string shown = address;
    if (auto url = net::Url::parse(address); url && url->host())
      shown = (url->scheme() == "https" ? "" : std::string(url->scheme()) + "://") +
              std::string(url->hostname()) +
              (url->port() ? ":" + std::to_string(*url->port()) : std::string());
    gtk_window_set_title(GTK_WINDOW(sign_in_window), shown.c_str());
    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(sign_in_window));
    const char* title = sign_in_view ? webkit_web_view_get_title(sign_in_view) : nullptr;
    // An empty title counts as none: null takes the subtitle away.
    if (bar != nullptr)
      gtk_header_bar_set_subtitle(GTK_HEADER_BAR(bar), title && *title ? title : nullptr);
  }

  static void on_sign_in_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* address = webkit_web_view_get_uri(view);
    static_cast<Backend*>(data)->show_sign_in_address(address ? address : "");
  }

  static gboolean on_sign_in_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    // Every kind of decision is handled here, with use or ignore, and TRUE is returned. Response
    // decisions carry their request directly, the others through a navigation action.
    auto* self = static_cast<Backend*>(data);
    std::string address;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      address = webkit_uri_request_get_uri(
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
    } else {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    // Asked before sign_in_window_shows, which might refuse the return address and leave the
    // sign-in unfinished. The return itself is not loaded in this window.
    if (self->finish_sign_in_at(address)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!sign_in_window_shows(address)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No second window: the page it would show opens in this one.
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(self->sign_in_view, address.c_str());
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // A return whose load never started (a scheme this view does not know).
  static gboolean on_sign_in_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*,
                                         gpointer data) {
    // Any other failure returns FALSE and so gets WebKit's own error page. If the policy callback
    // has finished the flow already, finish_sign_in_at finds none and returns false, so the
    // completion is not loaded twice.
    return static_cast<Backend*>(data)->finish_sign_in_at(address ? address : "") ? TRUE : FALSE;
  }

  static void on_sign_in_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
#ifdef QUORBEL_TEST_SEAMS
    auto* self = static_cast<Backend*>(data);
    const char* address = webkit_web_view_get_uri(view);
    // Each finished load appends one JSON line to the report, which the tests can read.
    if (event == WEBKIT_LOAD_FINISHED && self->options.test_report)
      std::ofstream(*self->options.test_report, std::ios::app)
          << nlohmann::json{{"kind", "sign-in-window"}, {"address", address ? address : ""}}.dump()
          << "\n";
#else
    (void)view;
    (void)event;
    (void)data;
#endif
  }

  // Ends the flow when `address` is its return: the main window completes
  // the sign-in, the sign-in window goes.
  bool finish_sign_in_at(const std::string& address) {
    // Without a flow no address counts as a return, so a late signal from a window that is about
    // to close has no effect.
    if (!sign_in)
      return false;
    // The state made at the start goes along, so that the address can be matched to this very
    // sign-in and not just to its form.
    auto query = sign_in_return(address, sign_in->state);
    if (!query)
      return false;
    // The flow has to end before the window does: on_sign_in_destroyed takes a flow that is still
    // there for a cancel and would load the cancel page over the completion.
    sign_in.reset();
    webkit_web_view_load_uri(view, sign_in_completion(*query).c_str());
    close_sign_in_window();
    return true;
  }

  void close_sign_in_window() {
    if (sign_in_window == nullptr)
      return;
    // Not from inside the view's own signal: once it has returned.
    GtkWidget* closing = sign_in_window;
    // The extra reference keeps the widget valid until the closure has destroyed it, even if
    // something else destroys it first.
    g_object_ref(closing);
    post_main([closing]() {
      gtk_widget_destroy(closing);
      g_object_unref(closing);
    });
  }

  // Closed by the user (or with the main window): a cancelled sign-in, as
  // when the user cancels on the sign-in page.
  static void on_sign_in_destroyed(GtkWidget*, gpointer data) {
    // The pointers are cleared whatever the reason for closing, so that a later sign-in can open a
    // window. The cancel page is loaded only if a flow is still open, the main view exists and the
    // program is not quitting.
    auto* self = static_cast<Backend*>(data);
    self->sign_in_window = nullptr;
    self->sign_in_view = nullptr;
    if (!self->sign_in || self->view == nullptr || self->exiting.load())
      return;
    // Built before the reset, because it reads the state from the flow.
    const std::string cancelled = sign_in_cancelled(self->sign_in->state);
    self->sign_in.reset();
    webkit_web_view_load_uri(self->view, cancelled.c_str());
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    // A new document has its own callbacks: the old subscriptions are gone.
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->listeners.clear();
      const char* address = webkit_web_view_get_uri(view);
      // Only the app's own pages are remembered, so a foreign page that was committed and then
      // failed cannot become the address to return to.
      if (address != nullptr && is_app_address(address))
        self->last_app_address = address;
    }
  }

#ifdef QUORBEL_TEST_SEAMS
  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<Backend*>(data);
    if (!self->options.test_report)
      return;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::ofstream(*self->options.test_report, std::ios::app) << text << "\n";
    g_free(text);
  }
#endif

  void add_script(WebKitUserContentManager* manager, const std::string& source,
                  const char* pages = "quorbel://app.localhost/*",
                  WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    // The null-ended list limits the script to matching addresses, by default the app's host in
    // the top frame only. Injection at document start lets the bridge exist before the page's own
    // scripts run. The manager keeps its own reference to the script.
    const gchar* allow[] = {pages, nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  // The order matters: the scheme, the scripts and the message handler are set up before the view
  // is made, and the signals are connected before the first load. Otherwise the start page could
  // not be served, or would run without its bridge.
  void create_window() {
    const config::WindowConfig* config = context.window(config::kMainWindow);
    // Unlike the sign-in view's, this data is kept on disk, in the folders given by the options.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_folder.c_str(), "base-cache-directory",
        options.cache_folder.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure means that the scheme does not count as mixed content beside https; CORS-enabled
    // means that cross-origin requests to it are allowed, subject to the headers of the response.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Plugin order: the bridge, "build-locale", then "virtual-keyboard",
    // which has no script.
    add_script(manager, bridge_script(secret, config::kMainWindow));
    add_script(manager, build_locale_script());
    const std::string handler(kInvokeHandler);
    // The null world name registers the handler in the page's own script world. The signal
    // connected next carries the same name as its detail, so other handlers' messages do not reach
    // on_invoke.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                           nullptr);
    g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_invoke), this);
#ifdef QUORBEL_TEST_SEAMS
    // Added after the app's own two scripts, so that it runs later than the bridge in the same
    // document.
    if (options.test_script) {
      add_script(manager, read_file(*options.test_script));
      // The bot-check frame too, whose vendor script the tests stand in for.
      add_script(manager, read_file(*options.test_script), "quorbel://botcheck.localhost/*",
                 WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
      // The maps frame too, whose web map API the tests stand in for.
      add_script(manager, read_file(*options.test_script), "quorbel://maps.localhost/*",
                 WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
    webkit_user_content_manager_register_script_message_handler(manager, kTestHandler);
    g_signal_connect(manager, (std::string("script-message-received::") + kTestHandler).c_str(),
                     G_CALLBACK(on_test_message), this);
#endif

    // Context and content manager can be given only while the view is constructed. It holds both
    // from then on, so the local references are dropped.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_object_unref(web_context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // A page left while its database work runs would be kept frozen with that work,
    // which holds the stores every later page waits on: left pages end instead.
    webkit_settings_set_enable_page_cache(settings, FALSE);
#ifdef QUORBEL_TEST_SEAMS
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    accept_only_text_drops(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), this);

    window = gtk_application_window_new(app);
    // Without a configured main window the title is fixed, GTK chooses the size, and the window
    // starts fullscreen further down.
    gtk_window_set_title(GTK_WINDOW(window), config ? config->title.c_str() : "Quorbel");
    if (config)
      gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config->width),
                                  static_cast<int>(config->height));
    if (context.default_window_icon) {
      const config::Icon& icon = *context.default_window_icon;
      // The pixbuf uses the icon's bytes in place, without a copy or a free function, so they must
      // stay alive and unchanged as long as the window has the icon. Pixels are RGBA with 8 bits
      // each: a width of 32 makes rows of 128 bytes.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
          icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
          static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (config == nullptr || config->fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(window));
    // The start page "index.html" is the app's root.
    std::string start = std::string(kAppOrigin) + "/";
    // A configured "a.html" is appended to the root and gives "/a.html"; an empty one and
    // "index.html" both leave the bare "/".
    if (config && !config->url.empty() && config->url != "index.html")
      start += config->url;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
  }

  // A dropped address (a link, a file) would move the window to it; text
  // dropped into a field is the only drop the app takes.
  static void accept_only_text_drops(GtkWidget* widget) {
    // Null when the widget takes no drops at all; then there is nothing to narrow down.
    GtkTargetList* offered = gtk_drag_dest_get_target_list(widget);
    if (offered == nullptr)
      return;
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(offered, &count);
    // The web view's own kinds, with its own numbers for them.
    GtkTargetList* kept = gtk_target_list_new(nullptr, 0);
    for (gint i = 0; i < count; ++i) {
      const std::string_view name = entries[i].target;
      // These two kinds carry addresses. Each other kind keeps its flags and its number, by which
      // the web view recognises the data when it is dropped.
      if (name != "text/uri-list" && name != "_NETSCAPE_URL")
        gtk_target_list_add(kept, gdk_atom_intern(entries[i].target, FALSE), entries[i].flags,
                            entries[i].info);
    }
    gtk_target_table_free(entries, count);
    // The widget takes its own reference to the new list, so the local one is released.
    gtk_drag_dest_set_target_list(widget, kept);
    gtk_target_list_unref(kept);
  }

  static void on_activate(GApplication*, gpointer data) {
    // Runs once at the start and again whenever another process with the same application id is
    // started. Only the first run finds no window and builds one.
    auto* self = static_cast<Backend*>(data);
    if (self->window != nullptr) {
      // A second start handed over to us.
      self->show();
      return;
    }
    self->create_window();
    // Setup comes after create_window, so its handler gets a shell whose window and view exist.
    // The flag is set before the call, so setup is not run again, even after a failure.
    if (self->handlers.setup && !self->setup_done) {
      self->setup_done = true;
      auto done = self->handlers.setup(*self->owner);
      if (!done) {
        std::cerr << "Quorbel could not start: " << done.error() << "\n";
        self->quit(config::kStartFailureExitCode);
      }
    }
  }

  void show() {
    if (window == nullptr)
      return;
    // Three steps for three states: minimised, hidden by on_delete, or behind other windows.
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  void quit(int code) {
    // The first code wins: after quit(3) a later quit(0) returns here and run still gives 3.
    if (exiting.exchange(true))
      return;
    exit_code = code;
    if (app != nullptr)
      g_application_quit(G_APPLICATION(app));
  }

  // Set by the constructor of Shell and handed to the setup handler.
  Shell* owner = nullptr;
};

Shell::Shell(const config::AppContext& context, ShellOptions options)
    : backend_(std::make_unique<Backend>(context, std::move(options))) {
  backend_->owner = this;
}

Shell::~Shell() {
  // A sign-in left open at the end goes without a cancel to load.
  backend_->sign_in.reset();
  // Destroying the window calls on_sign_in_destroyed at once, which still uses the backend; that
  // is freed only after this body.
  if (backend_->sign_in_window != nullptr)
    gtk_widget_destroy(backend_->sign_in_window);
  if (backend_->app != nullptr)
    g_object_unref(backend_->app);
}

int Shell::run(ShellHandlers handlers) {
  Backend& b = *backend_;
  b.handlers = std::move(handlers);
  // Unlike gtk_init, this returns when there is no display, so the failure gets a message and an
  // exit code of its own.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Quorbel could not start: cannot open the display\n";
    return config::kStartFailureExitCode;
  }
  // The default flags allow one instance for each id: a second process activates the first one and
  // then ends.
  b.app = gtk_application_new(b.options.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(b.app, "activate", G_CALLBACK(Backend::on_activate), &b);
  // Arguments never reach the shell: only the program's entry reads them.
  const int status = g_application_run(G_APPLICATION(b.app), 0, nullptr);
  // GTK does not know the code given to quit, so it is taken from the backend. If the loop ended
  // in another way, for instance in a second process, GTK's own status counts.
  if (b.exiting.load())
    return b.exit_code;
  return status;
}

void Shell::exit(int code) {
  // Can be called from any thread, since quit runs on the main context. The closure holds a plain
  // pointer, so the shell must still exist when it runs.
  Backend* b = backend_.get();
  post_main([b, code]() { b->quit(code); });
}

void Shell::on_main(std::function<void()> work) {
  // The work and all it captures are also destroyed through free_posted once it has run.
  post_main(std::move(work));
}

void Shell::show_main_window() {
  backend_->show();
}

void Shell::hide_main_window() {
  // Touches GTK directly, as do showing the window and measuring it, so these calls belong on the
  // main thread; other threads go through on_main. Before the window exists it does nothing.
  if (backend_->window != nullptr)
    gtk_widget_hide(backend_->window);
}

std::expected<std::pair<OuterSize, double>, std::string> Shell::main_window_metrics() {
  return backend_->window_metrics();
}

}  // namespace quorbel::desktop
