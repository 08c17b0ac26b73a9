// The desktop program on a real display with the real web build: the page's
// globals and bridge, the window's life, single instance and the exit codes.
// Run through run-under-display (Xvfb, openbox, a D-Bus session).
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gui_app.hpp"
#include "quorbel/config/app_context.hpp"
#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/platform/close_apps_event.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "quorbel/testing/test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using quorbel::testing::read_text;
using namespace quorbel::testing::gui;

TEST(DesktopGui, LocaleIsSetBeforeThePageAndTheInterfaceIsShown) {
  App app("ready");
  Process p = app.start();
  auto start = app.wait_report("start");
  ASSERT_TRUE(start) << app.log();
  EXPECT_EQ((*start)["locale"], "nb-NO");
  EXPECT_EQ((*start)["scripts"], 0);
  EXPECT_EQ((*start)["bridge"], true);
  auto ready = app.wait_report("ready");
  ASSERT_TRUE(ready) << app.log();
  // The page took the program's locale as its own.
  EXPECT_EQ((*ready)["lang"], "nb");
  EXPECT_EQ((*ready)["path"], "/enrollment/login");
  ASSERT_TRUE(eventually(window_visible));

  // What the display shows is the page, not a blank window: many colours.
  const fs::path shot = app.folder() / "screen.png";
  std::this_thread::sleep_for(500ms);
  capture("import -window root -depth 8 png:" + shot.string());
  const auto image = read_shot(shot);
  ASSERT_TRUE(image);
  EXPECT_GE(image->width, 1280u);
  EXPECT_GT(image->colours, 20u);
  EXPECT_TRUE(p.running());
}

TEST(DesktopGui, EveryCommandAnswersExactlyOnceWithFailuresAsText) {
  App app("commands");
  Process p = app.start();
  auto commands = app.wait_report("commands", 60s);
  ASSERT_TRUE(commands) << app.log();
  std::map<std::string, json> by_name;
  for (const auto& r : (*commands)["results"]) {
    by_name[r["cmd"]] = r;
    EXPECT_EQ(r["settled"], 1) << r.dump();
    EXPECT_NE(r["outcome"], "none") << r.dump();
    EXPECT_NE(r["outcome"], "undefined") << r.dump();
    if (r["outcome"] == "failure") {
      EXPECT_EQ(r["type"], "string") << r.dump();
    }
  }
  EXPECT_EQ(by_name["native_auth_available"]["value"], false);
  const json metrics = by_name["get_layout_metrics"]["value"];
  EXPECT_EQ(metrics["viewport"]["width"], 1280);
  EXPECT_EQ(metrics["viewport"]["height"], 800);
  EXPECT_EQ(metrics["homeIndicator"]["present"], false);
  for (const char* name : {"Native_auth_available", "no_such_command"})
    EXPECT_EQ(by_name[name]["failure"], std::string("Command ") + name + " not found") << name;
  // Without a service the pipe's own failure; bad arguments the reader's text.
  for (const char* name : {"native_auth_sign", "native_auth_status", "native_auth_check_removed"})
    EXPECT_NE(by_name[name]["failure"].get<std::string>().find("os error"), std::string::npos)
        << name << ": " << by_name[name].dump();
  EXPECT_EQ(by_name["native_hello_delete"]["failure"],
            "invalid args `keyName` for command `native_hello_delete`: command "
            "native_hello_delete missing required key keyName");
  EXPECT_EQ(by_name["native_personal_delete"]["failure"],
            "invalid args `keyName` for command `native_personal_delete`: invalid type: a number, "
            "expected a string");
  EXPECT_EQ(by_name["native_auth_renew_stale"]["failure"],
            "invalid args `login` for command `native_auth_renew_stale`: command "
            "native_auth_renew_stale missing required key login");
  // A release-like run has no Windows Hello.
  EXPECT_EQ(by_name["native_hello_available"]["value"], false);
  EXPECT_EQ(by_name["native_hello_create"]["failure"], "Windows Hello is not supported");
  EXPECT_EQ(by_name["plugin:app|version"]["value"], "1.1.2");
  EXPECT_EQ(by_name["plugin:window|is_fullscreen"]["value"], true);
  for (const char* name : {"plugin:window|set_title", "plugin:window|close", "plugin:log|log",
                           "plugin:virtual-keyboard|show"})
    EXPECT_NE(by_name[name]["failure"].get<std::string>().find("not allowed"), std::string::npos)
        << name;
  // The sign-in window opens only outside pages: none opened for the app's own.
  EXPECT_EQ(by_name["plugin:sign-in|open"]["failure"],
            "the sign-in address must be an https address");
  EXPECT_EQ(app.wait_report("sign-in-window", 0ms), std::nullopt);
  EXPECT_TRUE(p.running());
}

TEST(DesktopGui, CallsWithoutTheSecretGetNoAnswerAndRunNothing) {
  App app("foreign");
  Process p = app.start();
  auto foreign = app.wait_report("foreign", 60s);
  ASSERT_TRUE(foreign) << app.log();
  for (const auto& attempt : (*foreign)["top"]) {
    EXPECT_NE(attempt["outcome"], "value") << attempt.dump();
    EXPECT_NE(attempt["outcome"], "failure") << attempt.dump();
  }
  EXPECT_EQ((*foreign)["childBridge"], "undefined");
  EXPECT_NE((*foreign)["inFrame"]["outcome"], "value");
  EXPECT_NE((*foreign)["inFrame"]["outcome"], "failure");
  // The window was never taken out of fullscreen.
  EXPECT_EQ((*foreign)["fullscreen"], true);
}

TEST(DesktopGui, ReloadingRoutesShowsThePageAgain) {
  App app("reload");
  Process p = app.start();
  // Start, then "/enrollment/login" loaded and reloaded, then a second
  // route loaded and reloaded: each time the page marks itself ready. The
  // welcome page may forward the window to the sign-in page first.
  const std::vector<std::string> paths = {"/enrollment/login", "/enrollment/login",
                                          "/enrollment/login", "/enrollment/unsupported-browser",
                                          "/enrollment/unsupported-browser"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto ready = app.wait_report("ready", 30s, i);
    ASSERT_TRUE(ready) << i << "\n" << app.log();
    const std::string path = (*ready)["path"];
    if (paths[i] == "/enrollment/login")
      EXPECT_TRUE(path == paths[i] || path == "/enrollment/sign-in") << i << ": " << path;
    else
      EXPECT_EQ(path, paths[i]) << i;
  }
}

TEST(DesktopGui, ALeftPageIsNotKeptToBeRestored) {
  App app("pagecache");
  Process p = app.start();
  // The first route, the second, then back: the first route comes back as a new
  // document, and no page was left to be kept.
  for (int step = 0; step < 3; ++step) {
    auto page = app.wait_report("page", 30s, step);
    ASSERT_TRUE(page) << step << "\n" << app.log();
    EXPECT_EQ((*page)["step"], step);
  }
  for (const auto& r : app.reports()) {
    EXPECT_NE(r["kind"], "restored") << r.dump();
    if (r["kind"] == "left") {
      EXPECT_EQ(r["persisted"], false) << r.dump();
    }
  }
}

// A tray host on the session bus, as a desktop has one.
class TrayHost {
 public:
  explicit TrayHost(const fs::path& folder)
      : out_(folder / "tray-host.txt"), process_({QUORBEL_FAKE_TRAY_HOST}, environment(), out_) {
    EXPECT_TRUE(
        eventually([&] { return read_text(out_).find("watcher ready") != std::string::npos; }));
  }
  // The bus name of the item that registered, once one has.
  std::string item() const {
    std::string name;
    eventually([&] {
      std::smatch m;
      const std::string text = read_text(out_);
      if (std::regex_search(text, m, std::regex("item (\\S+) (\\S+)")))
        name = m[1];
      return !name.empty();
    });
    return name;
  }
  // Whether an item has asked if a host is there: until the answer is in,
  // the program treats closing its window as quitting.
  bool asked() const {
    return eventually([&] { return read_text(out_).find("host asked by ") != std::string::npos; });
  }

 private:
  static std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return env;
  }
  fs::path out_;
  Process process_;
};

std::string gdbus(const std::string& item, const std::string& path, const std::string& method,
                  const std::string& args) {
  return capture("gdbus call --session --dest " + item + " --object-path " + path + " --method " +
                 method + " -- " + args + " 2>&1");
}

// The menu item's id by its label, from the item's dbusmenu layout.
int menu_id(const std::string& item, const std::string& label) {
  const std::string layout =
      gdbus(item, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 -1 '@as []'");
  std::smatch m;
  if (std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'" + label + "'>")))
    return std::stoi(m[1]);
  ADD_FAILURE() << layout;
  return -1;
}

void alt_f4() {
  capture("xdotool key --clearmodifiers alt+F4");
}

TEST(DesktopGui, WithATrayHostCloseHidesAndTheTrayASecondStartAndQuitWork) {
  App app("ready");
  TrayHost host(app.folder());
  Process p = app.start();
  ASSERT_TRUE(app.wait_report("ready")) << app.log();
  const std::string item = host.item();
  ASSERT_FALSE(item.empty()) << app.log();
  ASSERT_TRUE(host.asked()) << app.log();
  ASSERT_TRUE(eventually(window_visible));
  std::this_thread::sleep_for(300ms);

  alt_f4();
  ASSERT_TRUE(eventually([] { return !window_visible(); })) << "Alt+F4 did not hide the window";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(p.running());

  // A left click on the tray icon.
  gdbus(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "10 10");
  ASSERT_TRUE(eventually(window_visible)) << "Activate did not show the window";

  alt_f4();
  ASSERT_TRUE(eventually([] { return !window_visible(); }));
  Process second = app.start();
  EXPECT_EQ(second.wait_for(20s), 0) << app.log();
  EXPECT_TRUE(eventually(window_visible)) << "the second start did not show the window";
  EXPECT_TRUE(p.running());
  // The page's state was kept: it did not load again.
  EXPECT_EQ(app.wait_report("start", 0ms, 1), std::nullopt);

  const int quit = menu_id(item, "Quit");
  gdbus(item, "/MenuBar", "com.canonical.dbusmenu.Event",
        std::to_string(quit) + " clicked '<0>' 0");
  EXPECT_EQ(p.wait_for(20s), 0) << app.log();
}

TEST(DesktopGui, WithoutATrayHostClosingTheWindowEndsWithZero) {
  App app("ready");
  Process p = app.start();
  ASSERT_TRUE(app.wait_report("ready")) << app.log();
  ASSERT_TRUE(eventually(window_visible));
  std::this_thread::sleep_for(300ms);
  alt_f4();
  EXPECT_EQ(p.wait_for(20s), 0) << app.log();
}

// The program installed beside the service, for the close-apps listener.
struct Installed {
  App app{"ready"};
  fs::path root = app.folder() / "root";
  quorbel::platform::Folders folders = quorbel::platform::Folders::under_root(root);
  Installed() {
    const fs::path install = app.folder() / "opt";
    fs::create_directories(install);
    fs::copy_file(QUORBEL_PROGRAM, install / "Quorbel");
    std::ofstream(install / "quorbel-service") << "";
    app.env()["QUORBEL_TEST_ROOT"] = root.string();
    program = install / "Quorbel";
    EXPECT_TRUE(quorbel::platform::prepare_service_runtime_folder(folders));
  }
  fs::path program;
};

TEST(DesktopGui, TheCloseAppsEventEndsTheProgramWithZero) {
  for (const bool before : {false, true}) {
    Installed installed;
    auto event = quorbel::platform::CloseAppsEvent::create(installed.folders);
    ASSERT_TRUE(event) << event.error().text();
    if (before) {
      ASSERT_TRUE(event->signal());
    }
    Process p({installed.program.string()}, installed.app.env(), installed.app.folder() / "log");
    if (!before) {
      ASSERT_TRUE(installed.app.wait_report("ready")) << read_text(installed.app.folder() / "log");
      EXPECT_TRUE(p.running());
      ASSERT_TRUE(event->signal());
    }
    EXPECT_EQ(p.wait_for(30s), 0) << before << read_text(installed.app.folder() / "log");
  }
}

// The real service under a temporary root, and the program installed beside
// it, signed, set-group-id to the client group or not.
class WithService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "installing set-group-id clients needs root";
    ASSERT_NE(::getgrnam(QUORBEL_TEST_CLIENT_GROUP), nullptr) << "run scripts/setup";
    fs::create_directories(install);
    install_signed(QUORBEL_SERVICE_BINARY, install / "quorbel-service", true);
    app.env()["QUORBEL_TEST_ROOT"] = root.string();
    app.env()["QUORBEL_TEST_SIGNING_ROOT"] = signing().root.public_key_sha256;
    // GLib ignores DBUS_SESSION_BUS_ADDRESS in a set-group-id program and
    // takes the session bus at $XDG_RUNTIME_DIR/bus, as systemd desktops
    // provide it: give this session's bus that place.
    const fs::path runtime = app.folder() / "xdg-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::smatch m;
    const std::string address = app.env()["DBUS_SESSION_BUS_ADDRESS"];
    ASSERT_TRUE(std::regex_search(address, m, std::regex("unix:path=([^,]+)"))) << address;
    fs::create_symlink(m[1].str(), runtime / "bus");
    app.env()["XDG_RUNTIME_DIR"] = runtime.string();
  }

  static quorbel::platform::testing::TestSigning& signing() {
    return quorbel::testing::test_signing();
  }

  static void install_signed(const fs::path& from, const fs::path& to, bool client_group) {
    quorbel::testing::install_signed(from, to,
                                     {client_group ? QUORBEL_TEST_CLIENT_GROUP : nullptr});
  }

  // Starts the service (as systemd would, so its record names its process)
  // and waits until the installed program's --ping is answered.
  void start_service() {
    auto env = app.env();
    env["INVOCATION_ID"] = "quorbel-desktop-gui-test";
    service =
        std::make_unique<Process>(std::vector<std::string>{(install / "quorbel-service").string()},
                                  env, app.folder() / "service.log");
    ASSERT_TRUE(eventually(
        [&] {
          return capture("env QUORBEL_TEST_ROOT=" + root.string() + " " +
                         (install / "Quorbel").string() + " --ping 2>&1")
                     .find("up for") != std::string::npos;
        },
        20s))
        << read_text(app.folder() / "service.log");
  }

  void TearDown() override {
    if (service)
      ::kill(service->pid(), SIGTERM);
  }

  App app{"ready"};
  fs::path root = app.folder() / "root";
  fs::path install = root / "opt" / "quorbel";
  std::unique_ptr<Process> service;
};

TEST_F(WithService, TheShellsPipeCallsGoThroughTheBrokerWithTheClientGroup) {
  install_signed(QUORBEL_PROGRAM, install / "Quorbel", true);
  start_service();
  // --ping of the installed program itself, without the shell.
  const std::string pinged = capture("env QUORBEL_TEST_ROOT=" + root.string() + " " +
                                     (install / "Quorbel").string() + " --ping");
  EXPECT_TRUE(std::regex_match(pinged, std::regex("Quorbel service [0-9.]+ up for [0-9]+ s\n")))
      << pinged;

  app.env()["QUORBEL_TEST_BROKER_PING"] = "1";
  Process p({(install / "Quorbel").string()}, app.env(), app.folder() / "log");
  auto ping = app.wait_report("broker-ping");
  ASSERT_TRUE(ping) << read_text(app.folder() / "log");
  EXPECT_EQ((*ping)["ok"], true) << ping->dump();
  // The shell itself runs without the group.
  const std::string status = read_text("/proc/" + std::to_string(p.pid()) + "/status");
  const gid_t group = ::getgrnam(QUORBEL_TEST_CLIENT_GROUP)->gr_gid;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(status, m, std::regex("Gid:\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)")));
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(std::stoul(m[i]), group) << status;
}

TEST_F(WithService, WithoutTheGroupTheServiceRefusesTheBrokersCalls) {
  install_signed(QUORBEL_PROGRAM, install / "Quorbel", false);
  // The refusal of this unsigned-group client is the sign that it answers.
  auto env = app.env();
  env["INVOCATION_ID"] = "quorbel-desktop-gui-test";
  service =
      std::make_unique<Process>(std::vector<std::string>{(install / "quorbel-service").string()},
                                env, app.folder() / "service.log");
  ASSERT_TRUE(eventually(
      [&] {
        return capture("env QUORBEL_TEST_ROOT=" + root.string() + " " +
                       (install / "Quorbel").string() + " --ping 2>&1") ==
               "Ping failed: internal\n";
      },
      20s));
  app.env()["QUORBEL_TEST_BROKER_PING"] = "1";
  Process p({(install / "Quorbel").string()}, app.env(), app.folder() / "log");
  auto ping = app.wait_report("broker-ping");
  ASSERT_TRUE(ping) << read_text(app.folder() / "log");
  EXPECT_EQ((*ping)["ok"], false);
  EXPECT_EQ((*ping)["text"], "internal");
}

// The installer signals the event and stops the service; a program started
// before the service is back does not take that signal for its own, and the
// event the next service start creates ends it.
TEST_F(WithService, AProgramStartedWhileTheServiceIsStoppedKeepsRunning) {
  install_signed(QUORBEL_PROGRAM, install / "Quorbel", true);
  const auto folders = quorbel::platform::Folders::under_root(root);
  start_service();
  {
    auto event = quorbel::platform::CloseAppsEvent::open(folders);
    ASSERT_TRUE(event) << event.error().text();
    ASSERT_TRUE(event->signal());
  }
  ::kill(service->pid(), SIGTERM);
  ASSERT_EQ(service->wait_for(20s), 0) << read_text(app.folder() / "service.log");
  service.reset();

  Process p({(install / "Quorbel").string()}, app.env(), app.folder() / "log");
  ASSERT_TRUE(app.wait_report("ready")) << read_text(app.folder() / "log");
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(p.running()) << read_text(app.folder() / "log");

  start_service();
  std::optional<quorbel::platform::CloseAppsEvent> fresh;
  ASSERT_TRUE(eventually([&] {
    auto event = quorbel::platform::CloseAppsEvent::open(folders);
    if (event)
      fresh.emplace(std::move(*event));
    return fresh.has_value();
  }));
  EXPECT_FALSE(fresh->is_signalled());
  EXPECT_TRUE(p.running());
  ASSERT_TRUE(fresh->signal());
  EXPECT_EQ(p.wait_for(30s), 0) << read_text(app.folder() / "log");
}

// The page's claim runs long at the service; its status calls meanwhile are
// answered, each exchange on its own pipe connection. A scripted service in
// place of the real one, whose vault runs one operation at a time.
TEST_F(WithService, StatusCallsAreAnsweredWhileAClaimRuns) {
  install_signed(QUORBEL_PROGRAM, install / "Quorbel", true);
  const auto folders = quorbel::platform::Folders::under_root(root);
  quorbel::platform::ServiceRecord running;
  running.state = quorbel::platform::ServiceState::Running;
  running.process_id = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(
      quorbel::platform::ServiceRegistry(folders).write(quorbel::platform::kServiceName, running));
  const std::string status_reply =
      R"({"device_name":"Engine 1","enrollment":null,"removed":false,"tenant_id":null,)"
      R"("tenant_name":null})"
      "\n";
  const std::string claimed_reply =
      R"({"credential_id":"cred-1","status":"active","tenant_id":"t-1"})"
      "\n";
  bool overlapped = false;
  quorbel::ipc::testing::ScriptedServer server(quorbel::platform::service_pipe_path(folders));
  server.run([&](int listener) {
    // The claim waits for a status call made after it; if none comes within
    // the accept wait, it is answered anyway so that the run ends.
    quorbel::platform::UniqueFd claim;
    bool claim_answered = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      quorbel::platform::UniqueFd client = quorbel::ipc::testing::accept_client(listener);
      if (!client) {
        if (claim) {
          (void)quorbel::platform::send_all(claim.get(), claimed_reply);
          claim = quorbel::platform::UniqueFd();
          claim_answered = true;
        }
        continue;
      }
      const std::string line = quorbel::ipc::testing::read_line(client.get());
      if (line.find(R"("op":"claim_invite")") != std::string::npos) {
        claim = std::move(client);
        continue;
      }
      (void)quorbel::platform::send_all(client.get(), status_reply);
      if (claim) {
        overlapped = true;
        (void)quorbel::platform::send_all(claim.get(), claimed_reply);
        return;
      }
      if (claim_answered)
        return;
    }
  });
  app.set_scenario("overlap", {{"code", "Invite1"}, {"origin", "https://api.test"}});
  Process p({(install / "Quorbel").string()}, app.env(), app.folder() / "log");
  auto overlap = app.wait_report("overlap", 120s);
  server.join();
  ASSERT_TRUE(overlap) << read_text(app.folder() / "log");
  EXPECT_TRUE(overlapped) << overlap->dump();
  EXPECT_EQ((*overlap)["claim"]["value"]["credential_id"], "cred-1") << overlap->dump();
  ASSERT_FALSE((*overlap)["statuses"].empty()) << overlap->dump();
  for (const auto& status : (*overlap)["statuses"])
    EXPECT_EQ(status["value"]["device_name"], "Engine 1") << overlap->dump();
}

// The backend double's logged requests to `path`.
std::vector<json> logged(const quorbel::testing::BackendDouble& backend, const std::string& path) {
  std::vector<json> found;
  const json log = backend.control("log");
  for (const auto& entry : log.at("requests"))
    if (entry.at("path") == path)
      found.push_back(entry);
  return found;
}

std::vector<int> statuses(const std::vector<json>& entries) {
  std::vector<int> out;
  for (const auto& e : entries)
    out.push_back(e.at("status"));
  return out;
}

// The whole chain: the embedded web interface claims the double's invitation
// through the real service and sends machine-signed GETs "/api/tenant" that
// the double verifies; the first is refused "delegation_stale", which gives
// one renewal and two sends.
TEST_F(WithService, TheWebInterfaceEnrollsTheMachineAndSignsThroughTheService) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  backend.post("invites",
               {{"code", "Invite1"}, {"tenant_id", "tenant-demo"}, {"tenant_name", "Fire North"}});
  // The first GET "/api/tenant" is refused as the backend refuses a stale
  // delegation.
  backend.post("faults", {{"path", "/api/tenant"},
                          {"status", 401},
                          {"headers", {{"X-Auth-Error", "delegation_stale"}}},
                          {"times", 1}});
  install_signed(QUORBEL_PROGRAM, install / "Quorbel", true);
  app.env()["QUORBEL_TEST_ORIGIN"] = backend.origin();
  start_service();
  app.set_scenario("chain",
                   {{"origin", backend.origin()}, {"code", "Invite1"}, {"concurrent", true}});
  Process p({(install / "Quorbel").string()}, app.env(), app.folder() / "log");
  auto concurrent = app.wait_report("concurrent", 90s);
  ASSERT_TRUE(concurrent) << read_text(app.folder() / "log")
                          << read_text(app.folder() / "service.log");
  // Three renewals of one delegation at once renew once: twenty signs then
  // share one new delegation.
  EXPECT_EQ((*concurrent)["result"]["renewed"], json::array({nullptr, nullptr, nullptr}))
      << concurrent->dump();
  ASSERT_EQ((*concurrent)["result"]["delegations"].size(), 1u) << concurrent->dump();
  EXPECT_NE((*concurrent)["result"]["delegations"][0], (*concurrent)["result"]["first"]);
  auto done = app.wait_report("again", 0ms);
  ASSERT_TRUE(done) << read_text(app.folder() / "log") << read_text(app.folder() / "service.log");

  const json claimed = app.wait_report("claimed", 0ms).value();
  ASSERT_EQ(claimed["result"]["ok"], true) << claimed.dump();
  EXPECT_EQ(claimed["result"]["login"]["machine"], true) << claimed.dump();
  const json tenant = app.wait_report("tenant", 0ms).value();
  EXPECT_EQ(tenant["result"]["status"], 200) << tenant.dump();
  EXPECT_EQ(tenant["result"]["body"]["tenant_id"], "tenant-demo") << tenant.dump();
  EXPECT_EQ((*done)["result"]["status"], 200) << done->dump();

  // The double saw: the refused send and its one resend after one renewal,
  // then a send with the renewed delegation; each checked by its own code.
  const auto sends = logged(backend, "/api/tenant");
  ASSERT_EQ(statuses(sends), (std::vector<int>{401, 200, 200})) << json(sends).dump();
  EXPECT_TRUE(sends[1].at("verified").get<bool>()) << sends[1].dump();
  EXPECT_TRUE(sends[2].at("verified").get<bool>()) << sends[2].dump();
  const auto keyid = [](const json& send) {
    std::smatch m;
    const std::string input = send.at("headers").value("signature-input", "");
    return std::regex_search(input, m, std::regex("keyid=\"([^\"]+)\"")) ? m[1].str() : "";
  };
  EXPECT_NE(keyid(sends[0]), keyid(sends[1])) << json(sends).dump();
  EXPECT_EQ(keyid(sends[1]), keyid(sends[2]));
  EXPECT_EQ(sends[1].at("credential_id"), claimed["result"]["credential_id"]);
  // No token or signature reached the program's log lines.
  const std::string log = read_text(app.folder() / "log");
  EXPECT_EQ(log.find("Bearer"), std::string::npos);
  EXPECT_EQ(log.find(keyid(sends[1])), std::string::npos);
}

// A personal login (no service beside the program): the key is made in the
// user's key folder, and after a restart of the program the same login still
// signs.
TEST(DesktopGui, APersonalLoginSignsAfterTheProgramRestarts) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  backend.post("invites",
               {{"code", "Invite2"}, {"tenant_id", "tenant-demo"}, {"tenant_name", "Fire South"}});
  App app("chain", {{"origin", backend.origin()}, {"code", "Invite2"}});
  {
    Process p = app.start();
    auto tenant = app.wait_report("tenant", 90s);
    ASSERT_TRUE(tenant) << app.log();
    const json claimed = app.wait_report("claimed", 0ms).value();
    ASSERT_EQ(claimed["result"]["ok"], true) << claimed.dump();
    EXPECT_EQ(claimed["result"]["login"]["machine"], false) << claimed.dump();
    const std::string key = claimed["result"]["login"]["personal_key"];
    EXPECT_TRUE(std::regex_match(key, std::regex("Quorbel\\.Personal\\.[0-9]+"))) << key;
    EXPECT_EQ((*tenant)["result"]["status"], 200) << tenant->dump();
    ASSERT_TRUE(app.wait_report("again", 60s)) << app.log();
    ASSERT_TRUE(eventually(window_visible));
    std::this_thread::sleep_for(500ms);
    alt_f4();
    ASSERT_EQ(p.wait_for(30s), 0) << app.log();
  }
  app.set_scenario("request", {{"origin", backend.origin()}});
  Process again = app.start();
  auto tenant = app.wait_report("tenant", 90s, 1);
  ASSERT_TRUE(tenant) << app.log();
  EXPECT_EQ((*tenant)["result"]["status"], 200) << tenant->dump();
  EXPECT_EQ((*tenant)["result"]["body"]["tenant_id"], "tenant-demo") << tenant->dump();
  // The missions pages ask for the tenant themselves (its language), and a
  // request cut by the page's reload into that language is logged unanswered:
  // every send, before and after the restart, is signed by the one personal
  // login and verified.
  const auto sends = logged(backend, "/api/tenant");
  ASSERT_GE(sends.size(), 3u) << json(sends).dump();
  for (const auto& send : sends) {
    EXPECT_TRUE(send.at("verified").get<bool>()) << send.dump();
    EXPECT_EQ(send.at("credential_id"), sends.front().at("credential_id")) << send.dump();
    EXPECT_NE(send.at("status"), 401) << send.dump();
  }
}

// The backend the web build names (its settings' default), which the window
// connects to and takes no images from.
constexpr const char* kBuiltBackend = "https://api.app.quorbel.invalid";

// The window shows only the app: a link the user clicks to another origin
// and a window a click handler opens go to the system's browser (recorded in
// place of one) and the app stays; a load of another origin by script,
// markup, form or redirect sends no request, and the policy refuses every
// kind of outside load injected markup makes; a frame of another origin, a
// new window and an injected inline handler are refused; no page of another
// origin runs in the window; share-link tokens never reach the log; an
// injected style cannot read a field out through an image of the backend.
TEST(DesktopGui, TheWindowShowsOnlyTheAppAndOutsideAddressesGoToTheBrowser) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  OutsideServer outside;
  const std::map<std::string, std::string> redirects = {
      {"/open/redirect-out", outside.origin() + "/open/outside/redirected"},
      {"/open/redirect-app", "quorbel://app.localhost/"},
      {"/open/redirect-data", "data:text/html,<p>replaced</p>"}};
  json paths = json::array();
  for (const auto& [path, to] : redirects) {
    backend.post("faults", {{"path", path}, {"status", 302}, {"headers", {{"Location", to}}}});
    paths.push_back(path);
  }
  const std::string tls =
      "https://127.0.0.2:" + std::to_string(outside.port()) + "/open/outside/tls";
  App app("outside", {{"outside", outside.origin()},
                      {"origin", backend.origin()},
                      {"redirects", paths},
                      {"tls", tls},
                      {"failing", "https://challenges.quorbel.invalid/open/outside/failing"},
                      {"backend", kBuiltBackend}});
  const fs::path opened = app.folder() / "opened.txt";
  app.env()["QUORBEL_TEST_OPENED"] = opened.string();
  Process p = app.start();
  auto click = app.wait_report("click", 60s);
  ASSERT_TRUE(click) << app.log();
  ASSERT_TRUE(eventually(window_visible));
  std::this_thread::sleep_for(300ms);
  const std::string link = outside.origin() + "/_test/foreign-page?via=link";
  const std::string clicked = outside.origin() + "/_test/foreign-page?via=clicked-window";
  for (const auto& [at, address] : {std::pair{(*click)["at"], link}, {(*click)["then"], clicked}}) {
    capture("xdotool mousemove " + std::to_string(at["x"].get<int>()) + " " +
            std::to_string(at["y"].get<int>()) + " click 1");
    ASSERT_TRUE(eventually([&] { return read_text(opened).find(address) != std::string::npos; }))
        << read_text(opened) << app.log();
  }
  auto shown = app.wait_report("outside", 60s);
  ASSERT_TRUE(shown) << app.log();
  EXPECT_EQ((*shown)["origin"], "quorbel://app.localhost") << shown->dump();
  EXPECT_EQ((*shown)["opened"], nullptr) << shown->dump();
  EXPECT_EQ((*shown)["injected"], 0) << shown->dump();
  // Refused by the policy, not merely failed: the three injected scripts,
  // and each outside load of the injected markup.
  std::size_t inline_refusals = 0;
  std::size_t frame_refusals = 0;  // reported by their origin alone
  std::set<std::string> blocked;
  bool field_read_out = true;  // until the policy refuses the backend's "image"
  for (const auto& r : (*shown)["refused"]) {
    if (r["directive"] == "img-src" &&
        r.value("blocked", "").starts_with(std::string(kBuiltBackend) + "/leak"))
      field_read_out = false;
    inline_refusals += r["directive"] == "script-src" || r["directive"] == "script-src-attr" ||
                       r["directive"] == "script-src-elem";
    frame_refusals += r["directive"] == "frame-src" && r["blocked"] == outside.origin();
    const std::string uri = r.value("blocked", "");
    if (const std::size_t at = uri.find("/open/outside/"); at != std::string::npos)
      blocked.insert(uri.substr(at + 14));
  }
  EXPECT_EQ(inline_refusals, 3u) << shown->dump();
  EXPECT_EQ(frame_refusals, 2u) << shown->dump();
  for (const char* via : {"style", "font", "import", "sheet", "img", "video", "form"})
    EXPECT_TRUE(blocked.contains(via)) << via << "\n" << shown->dump();
  EXPECT_FALSE(field_read_out) << shown->dump();
  EXPECT_EQ((*shown)["bridge"], "1.1.2") << shown->dump();
  // The two clicks were handed to the browser, nothing else: not the loads
  // by script, redirect, meta refresh or form, not the window the page
  // opened by itself. None of them sent a request.
  std::vector<std::string> lines;
  std::istringstream text(read_text(opened));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{link, clicked})) << read_text(opened);
  EXPECT_EQ(outside.requests(), std::vector<std::string>{});
  for (const auto& [path, to] : redirects)
    EXPECT_EQ(logged(backend, path).size(), 0u) << path;
  // Each refused load is logged once.
  const std::string log = app.log();
  for (const char* via : {"script", "meta"}) {
    const std::string line = "refused to load " + outside.origin() + "/open/outside/" + via;
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << via << "\n" << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << via << "\n" << log;
  }
  // No page of the other origin ran in the window, and the app's document
  // was never replaced: no error page, no redirect's target.
  EXPECT_EQ(app.wait_report("foreign-origin", 0ms), std::nullopt);
  EXPECT_EQ(app.wait_report("start", 0ms, 1), std::nullopt) << app.log();
  EXPECT_EQ(log.find("replaced"), std::string::npos) << log;
  // The page's console lines of share links, their tokens redacted in every
  // form.
  EXPECT_TRUE(eventually([&] {
    return app.log().find("[driver] token /claim?link%5Ftoken=[redacted]") != std::string::npos;
  })) << app.log();
  EXPECT_EQ(app.log().find("SHARETOKEN"), std::string::npos) << app.log();
  EXPECT_NE(app.log().find("/join/[redacted]"), std::string::npos) << app.log();
  EXPECT_TRUE(p.running());
}

// The FeuerSoftware sign-in, chosen on the chooser in a market that offers
// it: its outside page opens in a sign-in window of the program's own, whose
// cancel, closing and "Allow" each come back to the app's window; nothing
// leaves for the system's browser and the window stays on the app.
TEST(DesktopGui, TheFeuerSoftwareSignInRunsInAWindowOfItsOwnAndReturnsToTheApp) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  // No name yet: the sign-in ends on the name page.
  backend.post("people", {{"email", "feuer@demo.invalid"}, {"approved", true}});
  backend.post("feuer/account", {{"email", "feuer@demo.invalid"}});
  App app("feuer", {{"origin", backend.origin()}});
  app.env()["TZ"] = "Europe/Berlin";
  const fs::path opened = app.folder() / "opened.txt";
  app.env()["QUORBEL_TEST_OPENED"] = opened.string();
  const fs::path shots = fs::current_path() / "gui-shots";
  fs::create_directories(shots);
  Process p = app.start();

  // The sign-in window is named after the host it shows (here with its
  // scheme: the double is plain http).
  const std::string title =
      "^" + std::regex_replace(backend.origin(), std::regex("\\."), "\\.") + "$";
  const auto sign_in_window = [&] {
    const std::string ids =
        capture("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
  };
  const auto click = [](const json& at) {
    capture("xdotool mousemove " + std::to_string(at["x"].get<int>()) + " " +
            std::to_string(at["y"].get<int>()) + " click 1");
  };
  // The page's next "at" report, after those already read, for which `test`
  // holds.
  std::size_t read = 0;
  const auto next_at = [&](const std::function<bool(const json&)>& test) -> std::optional<json> {
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end && p.running()) {
      const auto reports = app.reports();
      for (; read < reports.size(); ++read) {
        const json& r = reports[read];
        if (r.value("kind", "") == "at" && test(r)) {
          ++read;
          return r;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  };
  const std::string cancelled = "Innloggingen med FeuerSoftware ble avbrutt.";
  const std::string authorize = backend.origin() + "/feuer/authorize?";
  // Cancel on the sign-in page, then the window closed, then "Allow".
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::optional<json> chooser;
    while (!chooser) {
      auto at =
          next_at([](const json& r) { return !r["chooser"].is_null() || !r["welcome"].is_null(); });
      ASSERT_TRUE(at) << app.log();
      if (!(*at)["chooser"].is_null())
        chooser = at;
      else
        click((*at)["welcome"]);
    }
    click((*chooser)["chooser"]);
    auto shown = app.wait_report("sign-in-window", 60s, round);
    ASSERT_TRUE(shown) << app.log();
    EXPECT_TRUE((*shown)["address"].get<std::string>().starts_with(authorize)) << shown->dump();
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = sign_in_window()).empty(); })) << app.log();
    if (round == 0) {
      const fs::path shot = shots / "feuer-sign-in-window.png";
      capture("import -window " + window + " -depth 8 png:" + shot.string());
      const auto image = read_shot(shot);
      ASSERT_TRUE(image) << shot;
      EXPECT_LT(image->width, 1280u) << shot;  // a window of its own, above the app's
      capture("import -window root -depth 8 png:" + (shots / "feuer-over-app.png").string());
    }
    const std::string keys = round == 0   ? "Tab Tab Return"
                             : round == 1 ? "--clearmodifiers alt+F4"
                                          : "Tab Return";
    capture("xdotool windowactivate --sync " + window + " key " + keys);
    if (round < 2) {
      auto at = next_at([&](const json& r) { return r["text"] == cancelled; });
      ASSERT_TRUE(at) << app.log();
      EXPECT_EQ((*at)["path"], "/enrollment/feuer/callback") << at->dump();
      EXPECT_TRUE(eventually([&] { return sign_in_window().empty(); }));
      ASSERT_FALSE((*at)["retry"].is_null()) << at->dump();
      if (round == 0)
        capture("import -window root -depth 8 png:" + (shots / "feuer-cancelled.png").string());
      click((*at)["retry"]);
    }
  }
  auto named = next_at([](const json& r) { return r["path"] == "/enrollment/email/profile"; });
  ASSERT_TRUE(named) << app.log();
  EXPECT_TRUE(eventually([&] { return sign_in_window().empty(); }));
  capture("import -window root -depth 8 png:" + (shots / "feuer-signed-in.png").string());
  // The sign-in completed once, by the window's device.
  const auto requests_to = [&](const std::string& path, int status) {
    std::size_t n = 0;
    const json log = backend.control("log");
    for (const auto& entry : log.at("requests"))
      n += entry.at("path").get<std::string>() == path &&
           (status == 0 || entry.at("status").get<int>() == status);
    return n;
  };
  EXPECT_TRUE(eventually([&] { return requests_to("/open/auth/feuer/complete", 200) == 1; }));
  // "Allow" redirected to the return address, whose request never went out.
  EXPECT_EQ(requests_to("/feuer/approve", 302), 1u);
  EXPECT_EQ(requests_to("/callback", 0), 0u);
  // The window stayed on the app, and nothing went to the system's browser.
  for (const auto& r : app.reports()) {
    if (r.value("kind", "") == "at") {
      EXPECT_EQ(r["origin"], "quorbel://app.localhost") << r.dump();
    }
  }
  EXPECT_EQ(read_text(opened), "");
  EXPECT_TRUE(p.running());
}

TEST(DesktopGui, NoDisplayEndsWith101) {
  App app("ready");
  app.env().erase("DISPLAY");
  app.env().erase("XAUTHORITY");
  Process p = app.start();
  EXPECT_EQ(p.wait_for(30s), 101) << app.log();
  EXPECT_NE(app.log().find("display"), std::string::npos) << app.log();
}

}  // namespace
