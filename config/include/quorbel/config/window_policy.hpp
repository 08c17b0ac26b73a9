// The desktop window's content security policies: its pages run only the
// app's own scripts (the pages' inline scripts by their hashes), its own
// workers, and connect only to the origins the deployment's settings name;
// the bot-check frame runs only its own script and the vendor's. The web
// build lists those origins in "/desktop-policy.json".
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/config/embedded_files.hpp"

namespace quorbel::config {

// The frame of the bot check: a page of its own origin, without the bridge.
inline constexpr std::string_view kBotCheckFrameHost = "botcheck.localhost";
inline constexpr std::string_view kBotCheckFrameOrigin = "quorbel://botcheck.localhost";
inline constexpr std::string_view kBotCheckFramePage = "/bot-check.html";
// The frame of the web map API (satellite map, geocoding, place suggestions):
// a page of its own origin, without the bridge, driven by the app's messages.
inline constexpr std::string_view kMapsFrameHost = "maps.localhost";
inline constexpr std::string_view kMapsFrameOrigin = "quorbel://maps.localhost";
inline constexpr std::string_view kMapsFramePage = "/maps.html";
inline constexpr std::string_view kWindowSourcesFile = "/desktop-policy.json";

// What the web build names for the window: the origins its pages connect to,
// the bot-check vendor's script origin (empty when none), and the origins
// that serve its images and media (map tiles, the topographic map, the
// storage), a part of the first.
struct WindowSources {
  std::vector<std::string> connect;
  std::string bot_check_script_origin;
  std::vector<std::string> images;
};

struct PolicyError {
  std::string text;
};

// Reads "/desktop-policy.json": {"connect": [origin...], "images":
// [origin...], "botCheck": origin}.
// An origin is "http(s)://" and a host with an optional port, nothing else.
std::expected<WindowSources, PolicyError> read_window_sources(std::string_view json);

// The app pages' policy: nothing but what it names (default-src 'none'):
// the app's own scripts, styles, fonts, workers and frames, the two frames of
// their own origins, connections of the app and the named origins, images
// and media of the app and the named image origins, forms posted only to the
// app. `extra_sources` are further sources of images, media and connections
// (test builds: the loopback backend double).
std::string app_window_policy(const EmbeddedFiles& files, const WindowSources& sources,
                              std::span<const std::string> extra_sources = {});

// The bot-check frame's policy: its page's inline scripts and the vendor's
// script origin (and `extra_sources`, which test builds load a stand-in from).
std::string bot_check_frame_policy(const EmbeddedFiles& files, const WindowSources& sources,
                                   std::span<const std::string> extra_sources = {});

// The maps frame's policy: its page's inline scripts and the web map API's
// hosts (scripts, tiles, fonts, connections), and `extra_sources`, which test
// builds load a stand-in of the API from.
std::string maps_frame_policy(const EmbeddedFiles& files,
                              std::span<const std::string> extra_sources = {});

}  // namespace quorbel::config
