// One update run (`--update`): folders, lock, settings and state, the
// manifest and the release choice, then download, checks and the installer;
// the run's last failure is kept in the state so that a repeating one is
// logged once.
#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "quorbel/net/http_client.hpp"
#include "quorbel/platform/code_signature.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/service/event.hpp"
#include "quorbel/service/package.hpp"
#include "quorbel/service/release.hpp"
#include "quorbel/service/updater_state.hpp"

namespace quorbel::service {

struct UpdateOptions {
  std::optional<std::string> manifest;
  bool dry_run = false;
};

// The product's version as this build carries it, and the default manifest
// address (the production origin's "/open/windows/releases.json").
std::string built_in_version();
std::string default_manifest_url();

// Whole seconds since 1970 (0 before it) and the local time of day.
std::uint64_t unix_now_secs();
std::tm local_now();

// What an update run, and the update task's switches, work with; the program
// builds it from the machine (or, in test builds, a temporary root), tests
// replace parts.
// What schedules update runs: the Task Scheduler through "schtasks" (Windows)
// or a systemd timer through "systemctl" (Linux).
enum class TaskScheduler { Schtasks, SystemdTimer };
#ifdef _WIN32
inline constexpr TaskScheduler kPlatformScheduler = TaskScheduler::Schtasks;
#else
inline constexpr TaskScheduler kPlatformScheduler = TaskScheduler::SystemdTimer;
#endif

struct UpdaterEnvironment {
  platform::Folders folders = platform::Folders::standard();
  EventReporter report = report_event;
  platform::SignatureTrust trust = platform::product_signature_trust();
  net::HttpClientOptions::TestSeams http;
  std::uint64_t package_limit = kPackageLimit;
  // The installed product's version text.
  std::string installed_version = built_in_version();
  // The running service's tenant; none when it cannot be asked.
  std::function<std::optional<std::string>(const platform::Folders&)> tenant;
  std::filesystem::path process_root = "/proc";
  std::function<std::uint64_t()> now = unix_now_secs;
  std::function<std::tm()> local_time = local_now;
  std::function<std::expected<std::filesystem::path, platform::IoError>()> own_executable;
  std::string manifest_url = default_manifest_url();
  TaskScheduler scheduler = kPlatformScheduler;
  std::ostream* out = nullptr;  // the dry run's report; standard output when null
};

// The tenant of the running service's Status, asked over its pipe.
std::optional<std::string> service_tenant(const platform::Folders& folders);

// "invalid version {}" when the installed version text is none.
std::expected<Version, std::string> read_installed_version(const UpdaterEnvironment& env);

// The failure record: clears it on success; a text to log when the failure
// differs from the last one recorded.
std::optional<std::string> record_failure(State& state,
                                          const std::expected<void, std::string>& outcome);

// The run. Failures are returned only for the folders, the lock and the
// updater's files, and in a dry run for everything.
std::expected<void, std::string> check_for_updates(const UpdateOptions& options,
                                                   const UpdaterEnvironment& env);

}  // namespace quorbel::service
