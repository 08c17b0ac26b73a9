// The web map API's features in the real window, against the backend double,
// whose stand-in of the API's script the maps frame loads: the new mission's
// place name, the area editor's place search and the satellite page, each run
// in the maps frame and none of its script in the app's document. Writes the
// screens into QUORBEL_MAPS_OUT (build/tour/desktop-maps at the checkout's top
// by default) to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gui_app.hpp"
#include "quorbel/testing/backend_double.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace quorbel::testing::gui;

constexpr const char* kTenant = "tenant-1";  // the double's tenant of a claimed invite
constexpr const char* kMission = "5d1c7a52-3b8e-4f0a-9c61-2e7d4b8a9f10";

fs::path out_folder() {
  if (const char* out = std::getenv("QUORBEL_MAPS_OUT"); out && *out)
    return fs::absolute(out);
  return QUORBEL_MAPS_OUT;
}

// The double with the tenant, its invitation and a mission over the harbour.
void seed(const quorbel::testing::BackendDouble& backend) {
  backend.post("tenants", {{"tenant_id", kTenant},
                           {"display_name", "Brannvesen Nord"},
                           {"locale", "nb"},
                           {"country", "NO"}});
  backend.post("invites", {{"code", "MAPS1357"},
                           {"tenant_id", kTenant},
                           {"tenant_name", "Brannvesen Nord"},
                           {"device_name", "Mannskapsbil 1"}});
  const json settings = {
      {"name", "Brann Storgata 12"},
      {"kind", "real"},
      {"start_at", "2026-03-02T08:30:00.000Z"},
      {"bounds", {{"north", 59.92}, {"south", 59.90}, {"east", 10.76}, {"west", 10.72}}},
      {"labels", json::array()}};
  json patch = {{"object_id", kMission},
                {"object_type", "mapsettings"},
                {"op", "add"},
                {"path", ""},
                {"value", settings}};
  json change = {{"request_id", "9f3e2d1c-0b4a-4c5d-8e6f-7a8b9c0d1e2f"},
                 {"patches", json::array({patch})}};
  backend.post(
      "feed/commit",
      {{"document_id", kMission}, {"tenant", kTenant}, {"changes", json::array({change})}});
}

json scenario_args(const quorbel::testing::BackendDouble& backend) {
  return {{"origin", backend.origin()},
          {"code", "MAPS1357"},
          {"mission", kMission},
          {"satellite", "Satellitt"}};
}

TEST(DesktopMaps, PlaceNameSearchAndSatelliteRunInTheMapsFrame) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  seed(backend);
  // Where the frame's script tries to send the window.
  OutsideServer outside;
  const fs::path out = out_folder();
  fs::create_directories(out);
  json args = scenario_args(backend);
  args["outside"] = outside.origin();
  App app("maps", args);
  Process program = app.start();

  std::optional<json> place_name, chosen, satellite, area_editor;
  bool api_fetched = false;
  bool dragged = false;
  const bool driven =
      drive_reports(app, program, out / "unreached.png", 150s, [&](const json& report) {
        const std::string kind = report.value("kind", "");
        if (kind == "place-name") {
          place_name = report;
        } else if (kind == "chosen") {
          chosen = report;
        } else if (kind == "drag") {
          const json from = report["from"];
          const std::string x = std::to_string(from["x"].get<int>());
          const std::string y = std::to_string(from["y"].get<int>());
          const std::string by = std::to_string(from["x"].get<int>() + report["by"].get<int>());
          capture("xdotool mousemove " + x + " " + y +
                  " mousedown 1 mousemove_relative 20 0 sleep 0.1 mousemove " + by + " " + y +
                  " sleep 0.1 mouseup 1");
          dragged = true;
        } else if (kind == "screen") {
          const std::string name = report["name"];
          const fs::path shot = out / (name + ".png");
          shoot_window(window_id(), shot);
          const auto image = read_shot(shot);
          EXPECT_TRUE(image && image->colours > 20u) << name << ": " << shot;
          (name == "satellite" ? satellite : area_editor) = report;
          // The frame fetched the API's script (here the double's stand-in).
          const json log = backend.control("log");
          for (const auto& entry : log.at("requests"))
            api_fetched = api_fetched || entry.at("path").get<std::string>() == "/maps/api/js";
          backend.post("faults",
                       {{"path", "/open/tour/go/" + name}, {"status", 204}, {"times", 1}});
        }
        return dragged;
      });
  ASSERT_TRUE(driven);
  ASSERT_TRUE(satellite) << app.log();

  // The place name under the crosshair: the frame's geocoder, the app's tier
  // rules (the town on the country's map, the street once zoomed in).
  ASSERT_TRUE(place_name);
  EXPECT_EQ((*place_name)["text"], "Oslo") << place_name->dump();
  // The search field's list: the stand-in's places holding "hus".
  ASSERT_TRUE(area_editor);
  EXPECT_EQ((*area_editor)["options"],
            (json::array({"Rådhusplassen Oslo, Norway", "Rådhuset Bergen, Norway"})))
      << area_editor->dump();
  // Choosing the first fits its viewport: the editor's middle is the square.
  ASSERT_TRUE(chosen);
  EXPECT_NEAR((*chosen)["middle"]["lat"].get<double>(), 59.912, 0.002) << chosen->dump();
  EXPECT_NEAR((*chosen)["middle"]["lng"].get<double>(), 10.7335, 0.003) << chosen->dump();
  EXPECT_EQ((*chosen)["field"], "Rådhusplassen");
  EXPECT_EQ((*chosen)["name"], "Storgata 12");
  EXPECT_EQ((*chosen)["outsideScripts"], json::array());

  // The satellite page: the stand-in's map in the maps frame, which has no
  // bridge and takes no gestures; nothing of the API in the app's document.
  const auto frame = app.wait_report("maps-frame", 5s);
  ASSERT_TRUE(frame) << app.log();
  EXPECT_EQ((*frame)["origin"], "quorbel://maps.localhost");
  EXPECT_EQ((*frame)["gestures"], "none");
  EXPECT_EQ((*frame)["bridge"], "undefined");
  const json frames = (*satellite)["frames"];
  EXPECT_NE(std::find(frames.begin(), frames.end(), "quorbel://maps.localhost/maps.html"),
            frames.end())
      << satellite->dump();
  EXPECT_EQ((*satellite)["outsideScripts"], json::array()) << satellite->dump();
  EXPECT_EQ((*satellite)["mapsApi"], "undefined");
  EXPECT_EQ((*satellite)["alert"], nullptr) << satellite->dump();
  EXPECT_EQ((*satellite)["refused"], json::array()) << satellite->dump();
  EXPECT_TRUE(api_fetched);
  // Dragged east, the frame's map shows what lies west: its centre moved west.
  ASSERT_TRUE(dragged) << app.log();
  const auto moved = app.wait_report("maps-moved", 10s);
  ASSERT_TRUE(moved) << app.log();
  EXPECT_LT((*moved)["to"].get<double>(), (*moved)["from"].get<double>()) << moved->dump();
  // The frame's script sent the window to an app route, an outside address
  // and about:blank: the satellite page is still there, nothing went out.
  const auto steered = app.wait_report("frame-steered", 15s);
  ASSERT_TRUE(steered) << app.log();
  EXPECT_EQ((*steered)["from"], "quorbel://maps.localhost") << steered->dump();
  EXPECT_TRUE((*steered)["at"].get<std::string>().ends_with("/satellite")) << steered->dump();
  EXPECT_EQ(outside.requests(), std::vector<std::string>{});
  EXPECT_TRUE(program.running());
}

// The API's script failing to load in the frame: the satellite page's alert,
// its log line, and the page the user came from again.
TEST(DesktopMaps, AnAPIThatCannotLoadInTheFrameAlertsAndGoesBack) {
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  seed(backend);
  backend.post("faults", {{"path", "/maps/api/js"}, {"status", 500}, {"times", 100}});
  json args = scenario_args(backend);
  args["failApi"] = true;
  App app("maps", args);
  Process program = app.start();
  std::optional<json> fell_back;
  ASSERT_TRUE(drive_reports(app, program, out_folder() / "unreached-failing.png", 120s,
                            [&](const json& report) {
                              if (report.value("kind", "") == "fell-back")
                                fell_back = report;
                              return fell_back.has_value();
                            }));
  ASSERT_TRUE(fell_back) << app.log();
  EXPECT_NE((*fell_back)["alert"].get<std::string>().find("Kunne ikke laste satellittkartet."),
            std::string::npos)
      << fell_back->dump();
  EXPECT_EQ((*fell_back)["path"], std::string("/missions/") + kMission + "/outline");
  EXPECT_NE(app.log().find("Failed to load Google Maps:"), std::string::npos) << app.log();
  EXPECT_TRUE(program.running());
}

}  // namespace
