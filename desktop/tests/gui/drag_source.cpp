// Another program's window to drag from, as a file manager or a browser's
// address bar offers a drag: a small window kept above at the display's top
// left whose drag offers `--uris A B...` as "text/uri-list" (with `--link`
// the first as text too) or `--text T` as text. Prints "ready" once shown, then each drag's end:
// "dropped" or "failed <reason>".
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::vector<std::string> uris;
  std::string text;
  bool link = false;    // the addresses as text too, as a browser's link offers them
  bool failed = false;  // the drag under way has failed
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  const auto* offer = static_cast<const Offer*>(user);
  if (!offer->uris.empty() && (!offer->link || gtk_selection_data_targets_include_uri(data))) {
    std::vector<gchar*> list;
    for (const std::string& uri : offer->uris)
      list.push_back(const_cast<gchar*>(uri.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
    return;
  }
  gtk_selection_data_set_text(data, offer->link ? offer->uris.front().c_str() : offer->text.c_str(),
                              -1);
}

void on_drag_begin(GtkWidget*, GdkDragContext*, gpointer user) {
  static_cast<Offer*>(user)->failed = false;
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer user) {
  static_cast<Offer*>(user)->failed = true;
  std::printf("failed %d\n", static_cast<int>(result));
  std::fflush(stdout);
  return TRUE;
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer user) {
  if (!static_cast<const Offer*>(user)->failed && gdk_drag_drop_succeeded(context)) {
    std::printf("dropped\n");
    std::fflush(stdout);
  }
}

gboolean on_shown(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Offer offer;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc)
      offer.text = argv[++i];
    else if (std::strcmp(argv[i], "--link") == 0)
      offer.link = true;
    else if (std::strcmp(argv[i], "--uris") != 0)
      offer.uris.emplace_back(argv[i]);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (!offer.uris.empty())
    gtk_target_list_add_uri_targets(targets, 0);
  if (offer.uris.empty() || offer.link)
    gtk_target_list_add_text_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &offer);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), &offer);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &offer);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &offer);
  g_signal_connect(window, "map-event", G_CALLBACK(on_shown), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
