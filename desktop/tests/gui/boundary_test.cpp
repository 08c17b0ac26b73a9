// The window's boundary in an enrolled window: no frame and no drop puts an
// app page anywhere but in the main frame, and the main frame keeps the app's
// document. Run through run-under-display (Xvfb, openbox, a D-Bus session).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "quorbel/testing/backend_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorbel::testing::read_text;
using namespace quorbel::testing::gui;

// A one-page PDF.
constexpr const char* kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

std::string at(const json& point) {
  return std::to_string(point["x"].get<int>()) + " " + std::to_string(point["y"].get<int>());
}

// Drags what another program's window offers (`offer`: the drag source's
// arguments) onto `to` with the display's pointer, as a user does; gives the
// source's account of the drag ("dropped", "failed <reason>").
std::string drag_onto(const App& app, const std::vector<std::string>& offer, const json& to) {
  static int counter = 0;
  const fs::path out = app.folder() / ("drag-" + std::to_string(counter++) + ".txt");
  std::vector<std::string> args = {QUORBEL_DRAG_SOURCE};
  args.insert(args.end(), offer.begin(), offer.end());
  std::map<std::string, std::string> env;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* value = std::getenv(name))
      env[name] = value;
  Process source(args, env, out);
  EXPECT_TRUE(eventually([&] { return read_text(out).find("ready") != std::string::npos; }))
      << read_text(out);
  std::this_thread::sleep_for(300ms);
  capture("xdotool mousemove 80 60 mousedown 1 sleep 0.3 mousemove 110 90 sleep 0.3 mousemove " +
          at(to) + " sleep 0.5 mousemove_relative 4 4 sleep 0.5 mouseup 1");
  std::string ended;
  eventually(
      [&] {
        const std::string text = read_text(out);
        const std::size_t line = text.find("ready\n");
        ended = line == std::string::npos ? "" : text.substr(line + 6);
        return !ended.empty();
      },
      5s);
  return ended;
}

// Files named `name` under `folder`.
std::vector<fs::path> found(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.path().filename() == name)
      out.push_back(entry.path());
  return out;
}

TEST(DesktopBoundary, NoFrameMarkupOrDropPutsAnythingButTheAppInTheWindow) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  backend.post("invites",
               {{"code", "Bound135"}, {"tenant_id", "tenant-demo"}, {"tenant_name", "Fire North"}});
  OutsideServer outside;
  const std::vector<std::string> steer = {
      "quorbel://app.localhost/confirmed-logout", "quorbel://app.localhost/join/FRAMEJOIN0123",
      "quorbel://app.localhost/admin/tenant-demo/agreement", "about:blank"};
  App app("boundary",
          {{"origin", backend.origin()}, {"code", "Bound135"}, {"steer", steer}, {"pdf", kPdf}});
  const fs::path opened = app.folder() / "opened.txt";
  app.env()["QUORBEL_TEST_OPENED"] = opened.string();
  const fs::path dropped_file = app.folder() / "notes.txt";
  std::ofstream(dropped_file) << "notes\n";
  const fs::path shots = fs::current_path() / "gui-shots";
  fs::create_directories(shots);
  Process program = app.start();

  std::vector<std::string> drops;
  bool under_way = false;             // the boundary's steps have begun
  std::string replacing = "a frame";  // what last tried to replace the document
  const bool driven =
      drive_reports(app, program, shots / "boundary-unreached.png", 90s, [&](const json& report) {
        const std::string kind = report.value("kind", "");
        under_way = under_way || kind == "boundary-begin";
        if (kind == "replacing")
          replacing = report["name"];
        if (under_way && kind == "start") {
          ADD_FAILURE() << "the window's document was replaced after " << replacing << "\n"
                        << app.log();
          return true;
        }
        if (kind == "previewed")
          shoot_window(window_id(), shots / "boundary-preview.png");
        if (kind != "drops")
          return false;
        // Text onto the field, then each address onto the page beside it.
        drops.push_back(drag_onto(app, {"--text", "Hydrant 12"}, report["field"]));
        const std::vector<std::string> uris = {
            "quorbel://app.localhost/join/DROPJOIN0123", "quorbel://app.localhost/confirmed-logout",
            outside.origin() + "/dropped", "file://" + dropped_file.string()};
        for (const std::string& uri : uris)
          drops.push_back(drag_onto(app, {"--uris", uri}, report["page"]));
        // A link as a browser offers it, and its address as plain text.
        drops.push_back(drag_onto(app, {"--link", "--uris", uris[0]}, report["page"]));
        drops.push_back(drag_onto(app, {"--text", uris[1]}, report["page"]));
        capture("import -window root -depth 8 png:" + (shots / "boundary-dropped.png").string());
        backend.post("faults", {{"path", "/open/tour/go/drops"}, {"status", 204}, {"times", 1}});
        return true;
      });
  ASSERT_TRUE(driven) << "the last step: " << (under_way ? replacing : std::string("enrolling"));
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto result = app.wait_report("boundary", 30s);
  // A drop that moved the window leaves a new document's start behind.
  ASSERT_TRUE(result) << "the window's last document: "
                      << app.reports().back().value("path", "(none)") << "\n"
                      << app.log();

  // The window is where the app left it, and its document is the first one.
  const std::string address = (*result)["at"];
  EXPECT_TRUE(address.starts_with("quorbel://app.localhost/")) << result->dump();
  EXPECT_EQ(address.find("/join/"), std::string::npos) << result->dump();
  const std::vector<json> reports = app.reports();
  const auto begun = std::find_if(reports.begin(), reports.end(), [](const json& r) {
    return r.value("kind", "") == "boundary-begin";
  });
  ASSERT_NE(begun, reports.end());
  EXPECT_EQ((*begun)["at"], address);
  EXPECT_EQ(std::count_if(begun, reports.end(),
                          [](const json& r) { return r.value("kind", "") == "start"; }),
            0)
      << app.log();
  // Both databases of the enrolled window are still there.
  const json before = (*result)["before"];
  for (const char* name : {"quorbel-config", "quorbel-data"})
    EXPECT_NE(std::find(before.begin(), before.end(), name), before.end())
        << name << ": " << result->dump();
  EXPECT_EQ((*result)["after"], before) << result->dump();
  // No frame shows an app page or went elsewhere of the app's origin.
  ASSERT_EQ((*result)["framed"].size(), 2 * steer.size()) << result->dump();
  for (const auto& frame : (*result)["framed"])
    EXPECT_EQ(frame["shows"], "its own origin") << frame.dump();
  // Markup and script left the app's document in place, each time.
  for (const auto& step : (*result)["stayed"])
    EXPECT_EQ(step["at"], address) << step.dump();
  EXPECT_EQ((*result)["stayed"].size(), 4u) << result->dump();
  // The PDF was saved, and shown in its frame by the web view's viewer.
  EXPECT_EQ(found(app.folder() / "home", "agreement.pdf").size(), 1u);
  EXPECT_EQ((*result)["previewed"], "the viewer") << result->dump();
  // The text went into the field; no address moved the window or claimed.
  ASSERT_EQ(drops.size(), 7u);
  EXPECT_EQ(drops[0], "dropped\n") << json(drops).dump();
  // Each address the window refused as a drop target.
  for (std::size_t i = 1; i < drops.size(); ++i)
    EXPECT_TRUE(drops[i].starts_with("failed ")) << i << ": " << json(drops).dump();
  EXPECT_EQ((*result)["field"], "Hydrant 12") << result->dump();
  const json log = backend.control("log");
  for (const auto& entry : log.at("requests"))
    EXPECT_EQ(entry.at("path").get<std::string>().find("share-links/claim"), std::string::npos)
        << entry.dump();
  EXPECT_EQ(outside.requests(), std::vector<std::string>{});
  EXPECT_EQ(read_text(opened), "");
  EXPECT_TRUE(program.running());
}

}  // namespace
