/*
 * Assembles the record the desktop program starts from, in one pass through generate_context. The
 * window sources are read out of the embedded table first, because the policies and the frame
 * origins are derived from them. A refused source list or package version ends the pass with an
 * error and no partial record. Later lookups by label search the finished record's window list.
 */
#include "quorbel/config/app_context.hpp"

#include <string>

#include "quorbel/config/window_policy.hpp"

namespace quorbel::config {
namespace {

WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindow);
  window.create = true;
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 800.0;
  window.height = 600.0;
  window.fullscreen = true;
  return window;
}

}  // namespace

// The pointer refers into app_config.windows, so it is valid only while this context lives and
// that vector is unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& window : app_config.windows) {
    if (window.label == label)
      return &window;
  }
  return nullptr;
}

std::expected<AppContext, ConfigError> generate_context(const EmbeddedFiles& assets,
                                                        const GenerateOptions& options) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.development_url = DevelopmentUrl{};
  config.frontend_dist = "../dist";
  config.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
  // The window holds the bridge to the native commands: its pages run only
  // the app's own scripts and connect only where the settings name.
  WindowSources sources;
  // A missing entry and a stream that does not decode both give nothing here: sources then stays
  // empty and the start goes on. Only text that read_window_sources refuses is an error.
  if (auto listed = assets.get_embedded_file(kWindowSourcesFile)) {
    auto read = read_window_sources(
        std::string_view(reinterpret_cast<const char*>(listed->data()), listed->size()));
    if (!read)
      return std::unexpected(
          ConfigError{std::string(kWindowSourcesFile) + ": " + read.error().text});
    sources = *std::move(read);
  }
  config.security.content_security_policy =
      app_window_policy(assets, sources, options.extra_window_sources);
  config.security.bot_check_frame_policy =
      bot_check_frame_policy(assets, sources, options.extra_window_sources);
  config.security.maps_frame_policy = maps_frame_policy(assets, options.extra_window_sources);
  config.security.frame_origins.emplace_back(kBotCheckFrameOrigin);
  config.security.frame_origins.emplace_back(kMapsFrameOrigin);
  // With no vendor named, an empty string would otherwise become a third frame origin.
  if (!sources.bot_check_script_origin.empty())
    config.security.frame_origins.push_back(sources.bot_check_script_origin);

  auto icon = decode_png_icon(options.icon_png);

  // Only package_info follows options.package_version; app_config.version stays kVersion.
  auto version = parse_semantic_version(options.package_version);
  if (!version)
    return std::unexpected(version.error());
  PackageInfo package{std::string(kProductName), *std::move(version), "you",
                      "The Quorbel desktop program", "app"};

  // Copying assets copies spans, not file bytes, so the table's arrays must outlive the context.
  return AppContext{std::move(config), assets, std::move(package), build_permission_data(),
                    std::move(icon)};
}

}  // namespace quorbel::config
