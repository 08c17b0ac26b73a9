// A StatusNotifierWatcher with one host, as a desktop's tray provides, for
// the GUI tests: prints each item that registers, and each reading of whether
// a host is there, one line each.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description, while the handlers below pick their
// answers by the same names, so both must change together.
constexpr const char* kXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const char* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    std::printf("item %s %s\n", item, sender);
    // The tests send stdout to a file, where it is block-buffered; without the flush a polling
    // reader would not see the line.
    std::fflush(stdout);
  }
  // A null value is the empty reply, which fits both methods since neither declares an out
  // argument. This call also consumes the invocation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* name, GError**, gpointer) {
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) {
    std::printf("host asked by %s\n", sender);
    std::fflush(stdout);
    return g_variant_new_boolean(TRUE);
  }
  if (g_str_equal(name, "ProtocolVersion"))
    return g_variant_new_int32(0);
  // Reached for RegisteredStatusNotifierItems, which stays an empty array even after items have
  // registered.
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Exported before the name is requested, so a client that sees the name appear finds the object
  // already there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable,
                                    nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        // Runs from the main loop once the bus grants the name; TrayHost waits for this line
        // before a test starts the program.
        std::printf("watcher ready\n");
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop, so the host serves until its process is killed.
  g_main_loop_run(loop);
  return 0;
}
