// The screen tour's desktop part: the real program's window brought to a few
// key screens against the backend double, each shot from the display and
// checked by axe-core inside the window's page. Writes the shots and
// results.json into QUORBEL_TOUR_OUT (build/tour/desktop at the checkout's top
// by default). A serious or critical finding fails the run, as a screen not
// reached, a shot not taken or axe not run does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "quorbel/testing/backend_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace quorbel::testing::gui;
using quorbel::testing::read_text;

constexpr const char* kTenant = "tenant-1";
constexpr double kNorth = 59.92, kSouth = 59.90, kEast = 10.76, kWest = 10.72;

std::string random_uuid() {
  std::random_device device;
  std::mt19937_64 bits(device());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    unsigned nibble = bits() & 0xf;
    if (i == 12)
      nibble = 4;  // version 4
    if (i == 16)
      nibble = 8 | (nibble & 3);  // the RFC 4122 variant
    if (i == 8 || i == 12 || i == 16 || i == 20)
      out += '-';
    out += kHex[nibble];
  }
  return out;
}

// Web-Mercator metres, as the drawings keep their nodes.
json mercator(double lat, double lng) {
  constexpr double kRadius = 6378137.0;
  constexpr double kPi = 3.14159265358979323846;
  return {{"x", kRadius * lng * kPi / 180},
          {"y", kRadius * std::log(std::tan(kPi / 4 + lat * kPi / 360))}};
}

json add_patch(const std::string& id, const std::string& type, const json& value) {
  return {{"object_id", id}, {"object_type", type}, {"op", "add"}, {"path", ""}, {"value", value}};
}

// A drawing through the points (lat, lng), closed into a loop or open.
json drawing(const std::string& stroke, const std::vector<std::pair<double, double>>& points,
             bool closed) {
  json nodes = json::object(), edges = json::object();
  for (std::size_t i = 0; i < points.size(); ++i)
    nodes[std::to_string(10001 + i)] = mercator(points[i].first, points[i].second);
  const std::size_t n = closed ? points.size() : points.size() - 1;
  for (std::size_t i = 0; i < n; ++i)
    edges[std::to_string(10001 + i) + ">" + std::to_string(10001 + (i + 1) % points.size())] =
        json::object();
  return add_patch(random_uuid(), "mapdrawing",
                   {{"canvasId", "m"}, {"stroke", stroke}, {"nodes", nodes}, {"edges", edges}});
}

json symbol(const std::string& type, double lat, double lng) {
  return add_patch(random_uuid(), "mapobject",
                   {{"canvasId", "m"},
                    {"type", type},
                    {"markerValue", ""},
                    {"caption", ""},
                    {"comment", ""},
                    {"position", {{"lat", lat}, {"lng", lng}}}});
}

struct Mission {
  std::string id;
  int loops;  // closed drawings
  int hoses;
  int symbols;
};

// A mission of the tenant with a fire area, a hose line and a few vehicles, as
// committed by another device.
Mission seed_mission(const quorbel::testing::BackendDouble& backend) {
  const std::string doc = random_uuid();
  const json settings = {
      {"name", "Brann Storgata 12"},
      {"kind", "real"},
      {"start_at", "2026-03-02T08:30:00.000Z"},
      {"bounds", {{"north", kNorth}, {"south", kSouth}, {"east", kEast}, {"west", kWest}}},
      {"labels", json::array()}};
  json patches = {
      add_patch(doc, "mapsettings", settings),
      drawing("red", {{59.913, 10.735}, {59.913, 10.745}, {59.907, 10.745}, {59.907, 10.735}},
              true),
      drawing("blue", {{59.915, 10.748}, {59.915, 10.754}, {59.911, 10.751}}, true),
      drawing("firehose", {{59.904, 10.728}, {59.906, 10.733}, {59.908, 10.736}}, false),
      symbol("firetruck", 59.905, 10.727),
      symbol("laddertruck", 59.910, 10.748),
      symbol("ambulance", 59.916, 10.730)};
  backend.post("feed/commit",
               {{"document_id", doc},
                {"tenant", kTenant},
                {"changes", {{{"request_id", random_uuid()}, {"patches", patches}}}}});
  return {doc, 2, 1, 3};
}

fs::path tour_folder() {
  if (const char* out = std::getenv("QUORBEL_TOUR_OUT"); out && *out)
    return fs::absolute(out);
  return QUORBEL_TOUR_OUT;
}

TEST(DesktopTour, KeyScreensAreShotAndCheckedInTheWindow) {
  const auto started = std::chrono::steady_clock::now();
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  backend.post("tenants", {{"tenant_id", kTenant},
                           {"display_name", "Brannvesen Nord"},
                           {"locale", "nb"},
                           {"country", "NO"}});
  backend.post("invites", {{"code", "TOUR2468"},
                           {"tenant_id", kTenant},
                           {"tenant_name", "Brannvesen Nord"},
                           {"device_name", "Mannskapsbil 1"}});
  const Mission mission = seed_mission(backend);

  const fs::path out = tour_folder();
  fs::create_directories(out);
  // What an earlier run left; the folder may hold other files.
  fs::remove(out / "results.json");
  for (const char* name :
       {"welcome", "sign-in", "code", "invite", "missions", "mission", "wind", "unreached"})
    fs::remove(out / (std::string(name) + ".png"));
  // Where the bot-check frame's script tries to send the window.
  OutsideServer outside;
  App app("tour",
          {{"origin", backend.origin()},
           {"outside", outside.origin()},
           {"code", "TOUR2468"},
           {"mission", mission.id},
           {"loops", mission.loops},
           {"hoses", mission.hoses},
           {"symbols", mission.symbols}},
          "function AXE_SOURCE() {\n" + read_text(QUORBEL_AXE_SCRIPT) + "\n}");
  Process program = app.start();

  json results = json::array();
  std::vector<std::string> serious;
  std::size_t next = 0;  // the next report to handle
  bool toured = false;
  std::string last_path;
  std::optional<json> botcheck;
  std::vector<json> steered;
  json refused;
  const auto end = std::chrono::steady_clock::now() + 100s;
  while (!toured && std::chrono::steady_clock::now() < end) {
    const std::optional<json> next_one = next_report(app, next);
    if (!next_one) {
      ASSERT_TRUE(program.running()) << app.log();
      continue;
    }
    const json& report = *next_one;
    const std::string kind = report.value("kind", "");
    // What the window showed instead of a step's screen, to look at.
    if (failed_step(report, out / "unreached.png"))
      FAIL() << report.dump() << "\nthe window: " << out / "unreached.png"
             << "\n"
             << app.log();
    if (make_input(report))
      continue;
    if (kind == "toured") {
      toured = true;
      refused = report["refused"];
    } else if (kind == "botcheck") {
      botcheck = report;
    } else if (kind == "frame-steered") {
      steered.push_back(report);
    } else if (kind == "screen") {
      const std::string name = report["name"];
      const fs::path shot = out / (name + ".png");
      const std::string window = window_id();
      ASSERT_FALSE(window.empty()) << name << ": no window\n" << app.log();
      shoot_window(window, shot);
      // The whole window, showing a drawn page.
      const auto image = read_shot(shot);
      ASSERT_TRUE(image) << name << ": " << shot;
      EXPECT_EQ(image->width, 1280u) << name;
      EXPECT_EQ(image->height, 800u) << name;
      EXPECT_GT(image->colours, 20u) << name << ": " << shot;
      json findings = json::array();
      for (const auto& f : report["findings"]) {
        const std::string impact = f["impact"];
        const std::string text =
            f["rule"].get<std::string>() + " (" + impact + "): " + f["target"].get<std::string>();
        findings.push_back({{"check", "axe"}, {"text", text}});
        if (impact == "serious" || impact == "critical")
          serious.push_back(name + ": " + text);
      }
      results.push_back(
          {{"name", name}, {"size", "desktop"}, {"file", shot.string()}, {"findings", findings}});
      // Written at each screen, so that a run that stops half-way still
      // shows what it reached.
      std::ofstream(out / "results.json") << results.dump(2) << "\n";
      last_path = report["path"];
      backend.post("faults", {{"path", "/open/tour/go/" + name}, {"status", 204}, {"times", 1}});
    }
  }
  ASSERT_TRUE(toured) << "the tour did not end; reached " << results.size() << " screens\n"
                      << app.log();
  std::vector<std::string> names;
  for (const auto& r : results)
    names.push_back(r["name"]);
  // The welcome page shows only where the program does not go to the sign-in
  // page itself.
  if (!names.empty() && names.front() == "welcome")
    names.erase(names.begin());
  EXPECT_EQ(names,
            (std::vector<std::string>{"sign-in", "code", "invite", "missions", "mission", "wind"}));
  EXPECT_EQ(last_path, "/missions/" + mission.id + "/outline");
  // The window's policy refused nothing the app's own pages do (the map's
  // worker, its tiles, the app's scripts) on the mission's last document.
  EXPECT_EQ(refused, json::array()) << refused.dump();
  // The sign-in's bot check ran in its frame: the vendor's script (the
  // double's stand-in) was fetched, but never into the app's document.
  ASSERT_TRUE(botcheck);
  EXPECT_EQ((*botcheck)["outsideScripts"], json::array()) << botcheck->dump();
  EXPECT_EQ((*botcheck)["vendorGlobal"], "undefined") << botcheck->dump();
  // Its frame's script sent the window to an app route, an outside address
  // and about:blank: the sign-in page was still there, nothing went out.
  ASSERT_FALSE(steered.empty()) << app.log();
  for (const json& s : steered) {
    EXPECT_EQ(s["from"], "quorbel://botcheck.localhost") << s.dump();
    EXPECT_TRUE(s["at"].get<std::string>().starts_with("quorbel://app.localhost/enrollment/"))
        << s.dump();
  }
  EXPECT_EQ(outside.requests(), std::vector<std::string>{});
  const json log = backend.control("log");
  bool fetched = false;
  for (const auto& entry : log.at("requests"))
    fetched = fetched || entry.at("path").get<std::string>().starts_with("/turnstile/");
  EXPECT_TRUE(fetched) << log.at("requests").size() << " requests, first "
                       << log.at("requests").front().dump();
  std::string all;
  for (const auto& s : serious)
    all += s + "\n";
  EXPECT_TRUE(serious.empty()) << serious.size() << " serious or critical findings:\n" << all;
  std::cout << "tour: " << results.size() << " screens, " << serious.size()
            << " serious or critical findings, in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started)
                   .count()
            << " s; " << (out / "results.json").string() << "\n";
}

}  // namespace
