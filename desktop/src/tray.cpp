/*
 * Shows a tray icon with a two-entry menu through the StatusNotifierItem interface on the session
 * bus, and tracks whether a tray host is there to display it. Tray::build sets up the icon, the
 * menu, the exported object and the bus name in turn, and last starts watching for the watcher
 * service. From then on bus callbacks drive the work: when the watcher appears the item registers
 * with it, then asks whether it has a host, and set_hosted folds the answers into one flag and
 * reports its changes. The callbacks share the State through a raw pointer, so it must stay at one
 * address until its destructor has withdrawn them.
 */
#include "quorbel/desktop/tray.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <utility>

namespace quorbel::desktop {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus answers calls and property reads from this description: it turns away names and argument
// types not declared here before on_item_call or on_item_property runs. The interface name must
// equal kItemInterface, by which build looks it up. A property added here also needs a branch in
// State::property, or it is answered with an empty string.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  // This frees the caller's error but clears only the local copy of the pointer, so the caller
  // must not use its own pointer afterwards.
  g_clear_error(&error);
  return text;
}

bool cancelled(GError* error) {
  return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// Everything the tray owns, and the user data of its callbacks. build fills it step by step, and
// null or 0 marks what has not been acquired yet, which lets the destructor clean up after a build
// that stopped halfway.
struct Tray::State {
  GDBusConnection* bus = nullptr;  // a reference of our own
  TrayHandlers handlers;
  std::string bus_name;
  GVariant* pixmaps = nullptr;  // a(iiay), floating reference sunk
  GDBusNodeInfo* node = nullptr;
  guint item_registration = 0;
  bool name_owned = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  guint watch = 0;
  guint host_registered_signal = 0;
  guint host_unregistered_signal = 0;
  GCancellable* cancellable = g_cancellable_new();
  // The watcher's unique name while it is on the bus, whether it accepted
  // our item, and whether it has a host.
  std::string watcher_owner;
  unsigned watcher_generation = 0;  // counts its appearances and departures
  bool registered = false;
  bool host = false;
  bool hosted = false;

  ~State() {
    // Cancelling comes first because calls still under way hold a raw pointer to this State. Their
    // callbacks run later, find the cancelled error and leave the pointer alone. The bus is
    // released last, since the steps in between still use it.
    g_cancellable_cancel(cancellable);
    unsubscribe_watcher();
    if (watch != 0)
      g_bus_unwatch_name(watch);
    if (item_registration != 0)
      g_dbus_connection_unregister_object(bus, item_registration);
    if (name_owned) {
      // At once, so that a new tray of this process can take the name again.
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (released != nullptr)
        g_variant_unref(released);
    }
    if (menu_server != nullptr)
      g_object_unref(menu_server);
    if (menu_root != nullptr)
      g_object_unref(menu_root);
    if (node != nullptr)
      g_dbus_node_info_unref(node);
    if (pixmaps != nullptr)
      g_variant_unref(pixmaps);
    g_object_unref(cancellable);
    if (bus != nullptr)
      g_object_unref(bus);
  }

  void set_hosted() {
    // All three must hold: a watcher on the bus, our item accepted by it, and a host to display
    // it. The handler runs only when the combined value changes, and the flag is stored first, so
    // hosted() already gives the new value inside the handler.
    const bool now = !watcher_owner.empty() && registered && host;
    if (now == hosted)
      return;
    hosted = now;
    if (handlers.hosted_changed)
      handlers.hosted_changed(hosted);
  }

  void unsubscribe_watcher() {
    for (guint* id : {&host_registered_signal, &host_unregistered_signal}) {
      // An id of 0 means no subscription, and each id is reset to 0, so calling this twice in a
      // row is harmless.
      if (*id != 0)
        g_dbus_connection_signal_unsubscribe(bus, *id);
      *id = 0;
    }
  }

  // Calls the watcher; `handle` gets the reply, or null when the call
  // failed, unless the tray went meanwhile.
  void call_watcher(const char* interface, const char* method, GVariant* parameters,
                    const GVariantType* reply_type, void (*handle)(State*, GVariant* reply)) {
    // Travels with one call and records the generation at sending time. If a call leaves at
    // generation 3 and the watcher vanishes before the reply, the counter stands at 4 and the
    // reply is dropped, so an old watcher cannot change the state of a new one.
    struct Pending {
      State* state;
      unsigned generation;
      void (*handle)(State*, GVariant*);
    };
    g_dbus_connection_call(
        bus, watcher_owner.c_str(), kWatcherPath, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const Pending pending = *static_cast<Pending*>(data);
          delete static_cast<Pending*>(data);
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Must be known before pending.state is read: after a cancellation the State may already
          // be destroyed, and the && below then stops before touching it.
          const bool gone = cancelled(error);
          g_clear_error(&error);
          // A reply of a watcher that has gone since is of no interest.
          if (!gone && pending.generation == pending.state->watcher_generation)
            pending.handle(pending.state, reply);
          // The reply is released here, so a handler only borrows it and must take its own
          // reference to keep any of it.
          if (reply != nullptr)
            g_variant_unref(reply);
        },
        new Pending{this, watcher_generation, handle});
  }

  // Reads whether the watcher has a host.
  void query_host() {
    call_watcher("org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                 G_VARIANT_TYPE("(v)"), [](State* state, GVariant* reply) {
                   bool host = false;
                   if (reply != nullptr) {
                     GVariant* value = nullptr;
                     g_variant_get(reply, "(v)", &value);
                     // "(v)" only promises some value in a variant, so its type is checked before
                     // it is read as a boolean. A failed call or another type counts as no host.
                     host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(value);
                     g_variant_unref(value);
                   }
                   state->host = host;
                   state->set_hosted();
                 });
  }

  void watcher_appeared(const char* owner) {
    // The old subscriptions name the previous owner and have to go before their ids are
    // overwritten below.
    unsubscribe_watcher();
    ++watcher_generation;
    watcher_owner = owner;
    registered = false;
    host = false;
    // Hosts come and go while the watcher stays: each change is read again.
    const auto on_host_signal = [](GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant*, gpointer data) {
      auto* state = static_cast<State*>(data);
      // A signal that arrives before the item is accepted can be ignored, because the registration
      // reply starts a query itself.
      if (state->registered)
        state->query_host();
    };
    for (auto [id, signal] :
         {std::pair{&host_registered_signal, "StatusNotifierHostRegistered"},
          std::pair{&host_unregistered_signal, "StatusNotifierHostUnregistered"}})
      *id = g_dbus_connection_signal_subscribe(bus, owner, kWatcherInterface, signal, kWatcherPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal,
                                               this, nullptr);
    call_watcher(kWatcherInterface, "RegisterStatusNotifierItem",
                 g_variant_new("(s)", bus_name.c_str()), nullptr,
                 [](State* state, GVariant* reply) {
                   // The method returns nothing of interest: any reply means accepted, and null
                   // means the call failed.
                   state->registered = reply != nullptr;
                   if (state->registered)
                     state->query_host();
                   else
                     state->set_hosted();
                 });
  }

  // Also called soon after the watch starts if no watcher is on the bus. The tray is not hosted at
  // that point, so set_hosted then reports nothing.
  void watcher_vanished() {
    unsubscribe_watcher();
    ++watcher_generation;
    watcher_owner.clear();
    registered = false;
    host = false;
    set_hosted();
  }

  GVariant* property(const char* name) const {
    const std::string_view property = name;
    if (property == "Category")
      return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
      return g_variant_new_string(kTrayItemId);
    if (property == "Title")
      return g_variant_new_string(kTrayTitle);
    if (property == "Status")
      return g_variant_new_string("Active");
    if (property == "WindowId")
      return g_variant_new_int32(0);
    // GDBus takes over one reference to the value returned here. The pixmaps are no longer
    // floating, so without the extra reference each read would use up the State's own.
    if (property == "IconPixmap")
      return g_variant_ref(pixmaps);
    // An empty array has no element to take its type from, so the element type is given.
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (property == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_ref(pixmaps), kTrayTitle, "");
    if (property == "ItemIsMenu")
      return g_variant_new_boolean(FALSE);
    if (property == "Menu")
      return g_variant_new_object_path(kTrayMenuPath);
    return g_variant_new_string("");  // the icon names and the movie: none
  }
};

namespace {

// The icon as the item's pixmaps: ARGB32 in network byte order.
GVariant* icon_pixmaps(const std::optional<config::Icon>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // The data must hold exactly four bytes per pixel, so a 16 by 16 icon needs 1024. A missing or
  // mismatched icon gives an empty array, which still has the type the property declares.
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    std::vector<std::uint8_t> argb(icon->rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      // Alpha moves from last to first: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
      // Writing single bytes keeps the order the same on any processor.
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // Copies the bytes, so argb may go at the end of this block.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  // Every declared method gets an empty reply, including those that do nothing here, such as
  // Scroll. Replying first keeps the caller from waiting on the handler, and the invocation must
  // not be used after this.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A left click shows the window; the menu is the host's to open.
  if (std::string_view(method) == "Activate" && state->handlers.show_main_window)
    state->handlers.show_main_window();
}

GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*,
                           const char* name, GError**, gpointer data) {
  return static_cast<Tray::State*>(data)->property(name);
}

// No setter is needed, as the properties in kItemXml are all read-only.
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};

// Returns a reference that the caller must release, or null. The item keeps `state` as a raw
// pointer for its activation callback.
DbusmenuMenuitem* menu_item(const char* label,
                            void (*activated)(DbusmenuMenuitem*, guint, gpointer),
                            Tray::State* state) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (item == nullptr)
    return nullptr;
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label);
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(activated), state);
  return item;
}

}  // namespace

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tray::~Tray() = default;

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(
    GDBusConnection* session_bus, const std::optional<config::Icon>& icon, TrayHandlers handlers) {
  if (session_bus == nullptr)
    return std::unexpected(std::string("cannot create the tray icon: no session bus"));
  // From here on, each early return destroys this State, and its destructor undoes the steps taken
  // so far.
  auto state = std::make_unique<State>();
  state->bus = G_DBUS_CONNECTION(g_object_ref(session_bus));
  state->handlers = std::move(handlers);
  state->pixmaps = icon_pixmaps(icon);
  // Process 4321 asks for "org.kde.StatusNotifierItem-4321-1". The ending is fixed, so one process
  // can hold only one tray at a time.
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

  // The menu: "Open Quorbel", then "Quit".
  state->menu_root = dbusmenu_menuitem_new();
  DbusmenuMenuitem* open = menu_item(
      "Open Quorbel",
      [](DbusmenuMenuitem*, guint, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->handlers.show_main_window)
          state->handlers.show_main_window();
      },
      state.get());
  DbusmenuMenuitem* quit = menu_item(
      "Quit",
      [](DbusmenuMenuitem*, guint, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->handlers.quit)
          state->handlers.quit();
      },
      state.get());
  if (state->menu_root == nullptr || open == nullptr || quit == nullptr) {
    // The root does not hold the two entries yet, so they are released by hand. The root itself
    // belongs to the State.
    for (DbusmenuMenuitem* item : {open, quit})
      if (item != nullptr)
        g_object_unref(item);
    return std::unexpected(std::string("cannot create the tray menu"));
  }
  dbusmenu_menuitem_property_set(state->menu_root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  dbusmenu_menuitem_child_append(state->menu_root, open);
  dbusmenu_menuitem_child_append(state->menu_root, quit);
  g_object_unref(open);  // the root holds them
  g_object_unref(quit);

  // The item itself.
  GError* error = nullptr;
  state->node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (state->node == nullptr)
    return std::unexpected("cannot create the tray icon: " + error_text(error));
  // The object is exported before the name is requested and the watcher is told, so whoever looks
  // up the name finds the item already there.
  state->item_registration = g_dbus_connection_register_object(
      state->bus, kTrayItemPath, g_dbus_node_info_lookup_interface(state->node, kItemInterface),
      &kItemVTable, state.get(), nullptr, &error);
  if (state->item_registration == 0)
    return std::unexpected("cannot create the tray icon: " + error_text(error));
  // The menu's server exports itself on the process's session bus.
  state->menu_server = dbusmenu_server_new(kTrayMenuPath);
  if (state->menu_server == nullptr)
    return std::unexpected(std::string("cannot create the tray menu"));
  dbusmenu_server_set_root(state->menu_server, state->menu_root);

  // The item's name, owned now or not at all.
  GVariant* requested = g_dbus_connection_call_sync(
      state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", state->bus_name.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (requested == nullptr)
    return std::unexpected("cannot create the tray icon: " + error_text(error));
  guint32 outcome = 0;
  g_variant_get(requested, "(u)", &outcome);
  g_variant_unref(requested);
  if (outcome != 1 /* primary owner */)
    return std::unexpected("cannot create the tray icon: the name " + state->bus_name +
                           " is taken");
  // Set only after the bus has granted the name, so the destructor never tries to release one that
  // it did not get.
  state->name_owned = true;

  // Started last, because watcher_appeared registers bus_name and so needs the name owned and the
  // object exported. The State pointer stays valid when the unique_ptr moves into the Tray below,
  // since only the ownership moves.
  state->watch = g_bus_watch_name_on_connection(
      state->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer data) {
        static_cast<State*>(data)->watcher_appeared(owner);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<State*>(data)->watcher_vanished();
      },
      state.get(), nullptr);
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

// False right after build: it can turn true only once the watcher's replies have been handled.
bool Tray::hosted() const {
  return state_->hosted;
}

}  // namespace quorbel::desktop
