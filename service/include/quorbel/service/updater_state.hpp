// The updater's own files in its folder: "settings.json" (the schedule and
// the manifest source) and "state.json" (install id, last attempt, last
// failure). Read strictly, written pretty-printed, and an unreadable one is
// moved aside with one warning and started over.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/event.hpp"

namespace quorbel::service {

struct Settings {
  bool every_minute = false;
  std::optional<std::string> manifest_url;  // none: the built-in address
  bool operator==(const Settings&) const = default;
};

struct Attempt {
  std::string version;
  std::uint64_t unix_secs = 0;
  std::uint32_t count = 0;
  bool operator==(const Attempt&) const = default;
};

struct State {
  std::optional<std::string> install_id;
  std::optional<Attempt> attempt;
  std::optional<std::string> last_failure;
  bool operator==(const State&) const = default;
};

// The JSON reader's message on failure.
std::expected<Settings, std::string> parse_settings(std::string_view text);
std::expected<State, std::string> parse_state(std::string_view text);

// Two spaces per level, members in record order, no line feed at the end.
std::string settings_text(const Settings& settings);
std::string state_text(const State& state);

// Files larger than this are unreadable.
inline constexpr std::size_t kUpdaterFileLimit = 1048576;

// "settings.json" of the updater folder; the defaults when it is missing.
std::expected<Settings, platform::IoError> load_settings(
    const std::filesystem::path& updater_folder, const EventReporter& report);
// "state.json" of the updater folder; an empty state when it is missing.
std::expected<State, platform::IoError> load_update_state(
    const std::filesystem::path& updater_folder, const EventReporter& report);

std::expected<void, platform::IoError> save_settings(const std::filesystem::path& updater_folder,
                                                     const Settings& settings);
std::expected<void, platform::IoError> save_update_state(const std::filesystem::path& path,
                                                         const State& state);

// 32 lowercase hexadecimal digits from the system's random source.
std::expected<std::string, platform::IoError> new_install_id();

}  // namespace quorbel::service
