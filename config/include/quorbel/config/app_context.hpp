// The desktop program's built-in configuration: product identity, the one
// window "main", package information, security settings, the embedded web
// files and the permission data. Built once at start by generate_context.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/config/embedded_files.hpp"
#include "quorbel/config/permissions.hpp"

namespace quorbel::config {

inline constexpr std::string_view kProductName = "Quorbel";
inline constexpr std::string_view kVersion = "1.1.2";
// Names the per-user data folder; --remove-user-data removes the same one.
inline constexpr std::string_view kIdentifier = "no.quorbel.desktop";
inline constexpr std::string_view kMainWindow = "main";

struct ConfigError {
  std::string text;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

// MAJOR.MINOR.PATCH with optional "-pre" and "+build", numbers without
// leading zeros.
std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text);

// Where a development build would load the web interface from; the program
// as built always serves its embedded files instead.
struct DevelopmentUrl {
  std::string scheme = "http";
  std::string host = "localhost";
  std::uint16_t port = 3000;
  std::string path = "/";
};

enum class Theme { Light, Dark };

// The window's settings; every optional one left empty is the shell's default.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // an app path, served by the asset protocol
  std::string title;
  double width = 800.0;  // logical pixels, outside fullscreen and maximised
  double height = 600.0;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool prevent_overflow = false;
  bool fullscreen = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool center = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  bool no_redirection_bitmap = false;
  std::optional<bool> devtools;
  std::optional<Theme> theme;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> window_classname;
  std::optional<std::string> parent;
};

struct SecurityConfig {
  // The app's pages in the window (window_policy.hpp); browsers get none.
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
  // The bot-check frame's page, and the origins other than the app's that
  // frames of the app's pages may show (the bot-check frame and its vendor,
  // the maps frame).
  std::optional<std::string> bot_check_frame_policy;
  std::optional<std::string> maps_frame_policy;
  std::vector<std::string> frame_origins;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  DevelopmentUrl development_url;
  std::string frontend_dist;
  std::vector<std::string> installer_icons;
  SecurityConfig security;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA pixels, row by row, four bytes a pixel.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig app_config;
  EmbeddedFiles assets;
  PackageInfo package_info;
  PermissionData permission_data;
  std::optional<Icon> default_window_icon;

  // The window with `label`, or null.
  const WindowConfig* window(std::string_view label) const;
};

// The program's own icon: a PNG compiled into the program.
std::span<const std::uint8_t> default_icon_png();

// Decodes a PNG into RGBA pixels; nothing when it is not a PNG or damaged.
std::optional<Icon> decode_png_icon(std::span<const std::uint8_t> png);

// What generate_context reads beside the embedded files. The program always
// uses the defaults; tests hand in other inputs.
struct GenerateOptions {
  std::span<const std::uint8_t> icon_png = default_icon_png();
  // Parsed into PackageInfo; a text that does not parse fails the build of
  // the record.
  std::string_view package_version = kVersion;
  // Further sources the window's pages may connect to and the bot-check frame
  // may load from (test builds: the loopback backend double).
  std::vector<std::string> extra_window_sources{};
};

// Assembles the configuration record; `assets` is taken over unchanged. A
// missing or damaged icon leaves the record without a default window icon.
std::expected<AppContext, ConfigError> generate_context(const EmbeddedFiles& assets,
                                                        const GenerateOptions& options = {});

}  // namespace quorbel::config
