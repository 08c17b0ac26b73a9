// The tray against a StatusNotifierWatcher and a host played by the test on
// a private session bus (the binary runs itself under dbus-run-session).
#include "quorbel/desktop/tray.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorbel::desktop {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `timeout` has passed.
template <class Done>
bool run_until(Done done, std::chrono::milliseconds timeout = 5s) {
  // The loop below blocks in each iteration until a source fires, so this timer is also what wakes
  // it when nothing else happens. Without it, a condition that never holds would hang the test.
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        // Returning this value destroys the source, so after a timeout the timer id is no longer
        // valid.
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out)
    g_main_context_iteration(nullptr, TRUE);
  // The timer holds the address of a local variable, so it must be gone before this frame ends.
  // One that has fired removed itself, and removing it again would make GLib complain.
  if (!timed_out)
    g_source_remove(timer);
  // Asked once more, so a condition met in the same iteration as the timeout still counts. The
  // condition must therefore bear being called again after it has returned true.
  return done();
}

// Lets pending messages arrive and be handled.
void settle() {
  // Stays false, so the wait below lasts its full 200 ms. That suits checks that something has not
  // happened, where there is no event to wait for.
  bool passed = false;
  run_until([&] { return passed; }, 200ms);
  (void)passed;
}

// Calls a method asynchronously and runs the main context until the answer is in. The tray lives
// in this same process and needs that context to answer, so a synchronous call from this thread
// would wait for itself. Returns null on failure, with the message in error_text if one is given;
// otherwise the caller owns the reply.
GVariant* call(GDBusConnection* bus, const std::string& destination, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               std::string* error_text = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  // The D-Bus timeout of 5000 ms is shorter than the 10 s wait below, so even an unanswered call
  // reaches the callback while outcome is still on the stack.
  g_dbus_connection_call(
      bus, destination.c_str(), path, interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        GError* error = nullptr;
        outcome->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Finishing gives either a reply or an error, so a set error goes with a null reply.
        if (error != nullptr) {
          outcome->error = error->message;
          g_error_free(error);
        }
        outcome->done = true;
      },
      &outcome);
  run_until([&] { return outcome.done; }, 10s);
  if (error_text != nullptr)
    *error_text = outcome.error;
  return outcome.reply;
}

// A connection of its own, as another program on the bus.
GDBusConnection* other_connection() {
  // g_bus_get_sync would hand back the connection shared by the whole process. A connection made
  // from the address has its own unique name, so the bus treats it as a different peer, and it can
  // own names or be closed without touching the shared one. The caller owns the result, which is
  // null on failure.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return bus;
}

// Flag 4 tells the bus not to queue the request, so a name that is already owned is refused at
// once. Outcome 1 means the connection became the primary owner; a failed call leaves 0 and also
// reads as false. Blocking is fine here because the bus daemon answers, not this process.
bool request_name(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  guint32 outcome = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
  }
  return outcome == 1;
}

// Waits for the daemon's reply, so the name is free again on return.
void release_name(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr)
    g_variant_unref(reply);
}

// GDBus checks incoming calls against this description, so the handlers below see just the methods
// and properties declared here, with the declared argument types.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// The desktop's StatusNotifierWatcher, on a connection of its own.
class FakeWatcher {
 public:
  // Exports the object before asking for the name: a tray may call as soon as the name appears,
  // and must find the object there. The handlers run from the main context, so registrations are
  // recorded only while a test runs it.
  explicit FakeWatcher(bool host, bool refuse_items = false)
      : bus_(other_connection()), host_(host), refuse_items_(refuse_items) {
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    EXPECT_NE(registration_, 0u);
    EXPECT_TRUE(request_name(bus_, "org.kde.StatusNotifierWatcher"));
  }
  // Does no harm after an explicit vanish, which leaves nothing for the second call to do.
  ~FakeWatcher() {
    vanish();
    g_dbus_node_info_unref(node_);
    g_object_unref(bus_);
  }

  // The property changes before the signal goes out, so a tray that reads it again on the signal
  // gets the new value.
  void set_host(bool host) {
    host_ = host;
    emit(host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
  }
  // Plays a panel that exits. The name goes first, so nobody can reach the watcher by name and
  // find its object missing.
  void vanish() {
    if (registration_ == 0)
      return;
    release_name(bus_, "org.kde.StatusNotifierWatcher");
    g_dbus_connection_unregister_object(bus_, registration_);
    // Zero marks the watcher as gone and makes later calls return early.
    registration_ = 0;
  }
  const std::vector<std::string>& items() const { return items_; }

 private:
  // A null destination broadcasts the signal, and the flush sends it out before the test goes on
  // to wait for its effect.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", signal, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // A refused item is not recorded, so items() stays empty. The early return matters because
      // an invocation may be answered only once.
      if (self->refuse_items_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "refused");
        return;
      }
      // The format "&s" borrows the text from the parameters, which do not outlive the call; the
      // vector keeps its own copy.
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->items_.emplace_back(service);
    }
    // Also answers RegisterStatusNotifierHost, which leaves no trace here; a null value stands for
    // an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered")
      return g_variant_new_boolean(self->host_);
    if (property == "ProtocolVersion")
      return g_variant_new_int32(0);
    // The one property left of the three declared is RegisteredStatusNotifierItems.
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_)
      g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  bool host_;
  bool refuse_items_;
  std::vector<std::string> items_;
};

// Builds the tray on the shared session connection and plays the panel from a second one, so each
// request crosses the bus. The tray's callbacks only count or record, and the tests compare these
// records with what they did over D-Bus.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    host = other_connection();
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override {
    // The tray goes first, while its connection and the members its callbacks write to still
    // exist. Settling then lets pending work run before the connections are released.
    tray.reset();
    settle();
    g_object_unref(host);
    g_object_unref(bus);
  }

  // A failed assertion here leaves only this helper, not the test, and tray then stays null.
  void build(std::optional<config::Icon> icon = std::nullopt) {
    auto built = Tray::build(bus, icon,
                             {.show_main_window = [this] { ++shown; },
                              .quit = [this] { ++quits; },
                              .hosted_changed = [this](bool now) { changes.push_back(now); }});
    ASSERT_TRUE(built) << built.error();
    tray = std::move(*built);
  }

  // The name holds the process id and a fixed 1, so all tests here share one name and a second
  // tray could not be built beside a living one.
  std::string item_name() const {
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  }
  // Get wraps the value in a variant; this unwraps it and gives the caller a reference to release,
  // or null if the call failed.
  GVariant* item_property(const char* name) {
    GVariant* reply =
        call(host, item_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr)
      return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string string_property(const char* name) {
    GVariant* value = item_property(name);
    if (value == nullptr)
      return "<none>";
    std::string text;
    // Strings and object paths are taken as they are, since printing would add quotes. Other types
    // are printed, so the boolean ItemIsMenu compares as "false".
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    } else {
      gchar* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
    }
    g_variant_unref(value);
    return text;
  }

  GDBusConnection* bus = nullptr;
  GDBusConnection* host = nullptr;
  std::unique_ptr<Tray> tray;
  int shown = 0;
  int quits = 0;
  // One entry for each hosted_changed call, in order.
  std::vector<bool> changes;
};

TEST_F(TrayTest, WithoutASessionBusTheTrayCannotBeBuilt) {
  EXPECT_FALSE(Tray::build(nullptr, std::nullopt, {}));
  // A private connection is closed here, because closing the shared one would break the tests that
  // follow.
  GDBusConnection* closed = other_connection();
  ASSERT_TRUE(g_dbus_connection_close_sync(closed, nullptr, nullptr));
  auto built = Tray::build(closed, std::nullopt, {});
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().starts_with("cannot create the tray icon: ")) << built.error();
  g_object_unref(closed);
}

TEST_F(TrayTest, AnItemNameTakenByAnotherFailsTheBuild) {
  // To the bus, host and bus are two owners even though both belong to this process, so the tray
  // finds its name taken.
  ASSERT_TRUE(request_name(host, item_name().c_str()));
  auto built = Tray::build(bus, std::nullopt, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cannot create the tray icon: the name " + item_name() + " is taken");
  release_name(host, item_name().c_str());
  build();  // and the path it left is free again
}

TEST_F(TrayTest, TheItemRegistersWithTheWatcherAndShowsItsProperties) {
  FakeWatcher watcher(/*host=*/true);
  // Two pixels in one row, given as red, green, blue, alpha: (1, 2, 3, 4) and (250, 251, 252,
  // 253).
  build(config::Icon{2, 1, {1, 2, 3, 4, 250, 251, 252, 253}});
  ASSERT_TRUE(run_until([&] { return tray->hosted(); }));
  EXPECT_EQ(watcher.items(), std::vector<std::string>{item_name()});
  EXPECT_EQ(changes, std::vector<bool>{true});

  EXPECT_EQ(string_property("Id"), "main");
  EXPECT_EQ(string_property("Title"), "Quorbel");
  EXPECT_EQ(string_property("Status"), "Active");
  EXPECT_EQ(string_property("Category"), "ApplicationStatus");
  EXPECT_EQ(string_property("Menu"), "/MenuBar");
  EXPECT_EQ(string_property("ItemIsMenu"), "false");
  GVariant* tooltip = item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* tooltip_title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &tooltip_title);
  EXPECT_STREQ(tooltip_title, "Quorbel");
  g_variant_unref(tooltip);

  // ARGB32 in network byte order.
  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  // The format "@ay" hands out the byte array as a value of its own, which is released separately
  // below.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  gsize length = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
  // Alpha moves to the front of each pixel, so 1, 2, 3, 4 becomes 4, 1, 2, 3. The bytes are copied
  // out before the array that holds them is released.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + length),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 253, 250, 251, 252}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(TrayTest, WithoutAnIconTheItemHasNoPixmap) {
  build();
  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  // The property still exists without an icon; it is an empty list, not an error.
  EXPECT_EQ(g_variant_n_children(pixmaps), 0u);
  g_variant_unref(pixmaps);
}

TEST_F(TrayTest, ALeftClickShowsTheWindowAndNothingElseDoes) {
  build();
  // Both methods must be answered without an error, yet leave the counter alone.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    GVariant* reply = call(host, item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           method, g_variant_new("(ii)", 10, 10));
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
  }
  EXPECT_EQ(shown, 0);
  GVariant* reply = call(host, item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Activate", g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(quits, 0);
}

TEST_F(TrayTest, TheMenuHoldsOpenThenQuitAndEachClickRunsItsAction) {
  build();
  GVariant* reply = nullptr;
  // The menu's server exports itself once it has the bus.
  ASSERT_TRUE(run_until([&] {
    // run_until asks again after success, so the first reply is kept; a second call would
    // overwrite it and leak it.
    if (reply != nullptr)
      return true;
    std::string error;
    // Asks from the root item 0 with no depth limit (-1), and an empty name list requests all
    // properties.
    reply = call(host, item_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    return reply != nullptr;
  }));
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<std::string> labels;
  std::vector<gint32> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child arrives boxed in a variant, holding its id, its properties and its own children.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // An item without a label adds an id but no text, so the label comparison below would fail.
    if (g_variant_lookup(properties, "label", "&s", &label))
      labels.emplace_back(label);
    ids.push_back(id);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Quorbel", "Quit"}));
  // Stops the test here if the count is wrong, since both ids are indexed below.
  ASSERT_EQ(ids.size(), 2u);

  const auto click = [&](gint32 id) {
    GVariant* done = call(host, item_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(done, nullptr);
    g_variant_unref(done);
  };
  click(ids[0]);
  // The reply to a click may come before its action has run, so the counter is waited for.
  ASSERT_TRUE(run_until([&] { return shown == 1; }));
  EXPECT_EQ(quits, 0);
  click(ids[1]);
  ASSERT_TRUE(run_until([&] { return quits == 1; }));
  EXPECT_EQ(shown, 1);
}

TEST_F(TrayTest, HostedFollowsTheWatcherAndItsHosts) {
  build();
  settle();
  EXPECT_FALSE(tray->hosted());  // no watcher at all
  {
    FakeWatcher watcher(/*host=*/false);
    // Registration shows that the tray found the watcher; the settling after it gives a wrong
    // hosted state time to show up.
    ASSERT_TRUE(run_until([&] { return !watcher.items().empty(); }));
    settle();
    EXPECT_FALSE(tray->hosted());  // a watcher without a host
    watcher.set_host(true);
    ASSERT_TRUE(run_until([&] { return tray->hosted(); }));
    watcher.set_host(false);
    ASSERT_TRUE(run_until([&] { return !tray->hosted(); }));
    watcher.set_host(true);
    ASSERT_TRUE(run_until([&] { return tray->hosted(); }));
    watcher.vanish();
    ASSERT_TRUE(run_until([&] { return !tray->hosted(); }));
  }
  // A watcher that comes back (a restarted panel) gets the item again.
  FakeWatcher again(/*host=*/true);
  ASSERT_TRUE(run_until([&] { return tray->hosted(); }));
  EXPECT_EQ(again.items(), std::vector<std::string>{item_name()});
  // Host on, host off, host on, watcher gone, new watcher: one entry per change. The unhosted
  // start is not reported.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(TrayTest, AWatcherThatRefusesTheItemLeavesItUnhosted) {
  FakeWatcher watcher(/*host=*/true, /*refuse_items=*/true);
  build();
  settle();
  settle();
  EXPECT_FALSE(tray->hosted());
  // The watcher does report a host, so the refusal alone keeps the tray unhosted, and no change is
  // announced.
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace quorbel::desktop

// Runs twice: the first pass replaces itself with dbus-run-session, which starts a private bus and
// this program again; the second finds the variable it inherited and runs the tests. Without that
// mark the program would start itself without end.
int main(int argc, char** argv) {
  // A session bus of our own, unless this is the run inside it.
  if (std::getenv("QUORBEL_TRAY_TEST_BUS") == nullptr) {
    ::setenv("QUORBEL_TRAY_TEST_BUS", "1", 1);
    std::string self(4096, '\0');
    // readlink adds no terminator and returns the length, to which the buffer is cut below.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
      std::perror("cannot find this program");
      return 127;
    }
    self.resize(static_cast<std::size_t>(length));
    // The "--" ends dbus-run-session's own options, so test flags such as a filter reach the
    // second run unchanged.
    std::vector<char*> arguments{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                 self.data()};
    for (int i = 1; i < argc; ++i)
      arguments.push_back(argv[i]);
    // execv finds the end of the arguments by this null.
    arguments.push_back(nullptr);
    ::execv(QUORBEL_DBUS_RUN_SESSION, arguments.data());
    // Reached only if execv failed, as on success it does not return.
    std::perror("cannot run dbus-run-session");
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
