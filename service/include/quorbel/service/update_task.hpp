// What starts update runs: on Windows the scheduled task "Quorbel Update"
// (its definition, and its registration and removal through the system
// folder's "schtasks"); on Linux the systemd timer "quorbel-update.timer"
// with its service unit, written into the system's unit folder and enabled
// through the system folder's "systemctl". Both run the program with
// "--update" on the same schedule.
#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/service/updater.hpp"

namespace quorbel::service {

inline constexpr std::string_view kTaskName = "Quorbel Update";

// "&" becomes "&amp;", then "<" "&lt;", then ">" "&gt;"; nothing else.
std::string escape_command(std::string_view path);

// The task definition for the schedule, at the local time `now`, running the
// already escaped `command` with "--update".
std::string task_xml(bool every_minute, const std::tm& now, std::string_view command);

// UTF-16 little-endian behind the byte-order mark FF FE; ill-formed UTF-8
// becomes U+FFFD.
std::string utf16le_with_bom(std::string_view utf8);

// "schtasks" of the system folder with the arguments; "schtasks {first}
// failed: {error output, trimmed}" for a non-zero exit code.
std::expected<void, std::string> run_schtasks(const platform::Folders& folders,
                                              const std::vector<std::string>& arguments);

inline constexpr std::string_view kUpdateTimerUnit = "quorbel-update.timer";
inline constexpr std::string_view kUpdateServiceUnit = "quorbel-update.service";

// The timer unit for the schedule: 5 minutes after boot and daily from 08:00
// with up to 8 h of random delay, or every minute.
std::string update_timer_unit(bool every_minute);

// The service unit that runs `program` with "--update"; fails with "the
// program's path cannot be written in a unit: {path}" for a path with a
// control character.
std::expected<std::string, std::string> update_service_unit(const std::filesystem::path& program);

// `program` (a name in the system folder) with the arguments; "{program}
// {first} failed: {error output, trimmed}" for a non-zero exit code.
std::expected<void, std::string> run_system_program(const platform::Folders& folders,
                                                    std::string_view program,
                                                    const std::vector<std::string>& arguments);

// `--install-update-task` with the arguments after it.
std::expected<void, std::string> install_update_task(const UpdaterEnvironment& env,
                                                     std::span<const std::string> arguments);
// `--remove-update-task`.
std::expected<void, std::string> remove_update_task(const UpdaterEnvironment& env);

}  // namespace quorbel::service
