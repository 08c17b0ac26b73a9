// The service registry: what the service control manager knows of a service
// (its state, process id, accepted controls, exit code and failure actions),
// kept as one root-owned JSON record per service, written atomically by the
// service and read by anyone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

// The product's service: its name for the service control manager, the pipe's
// clients and the event log.
inline constexpr std::string_view kServiceName = "QuorbelService";
// The desktop program's executable name, beside the service program.
inline constexpr std::string_view kDesktopProgramName = "Quorbel";

// The service control manager's states, with its numbers.
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Bits of ServiceRecord::controls_accepted.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

enum class FailureActionType : std::uint32_t { None = 0, Restart = 1, Reboot = 2, RunCommand = 3 };

struct FailureAction {
  FailureActionType type = FailureActionType::None;
  std::uint32_t delay_ms = 0;
  bool operator==(const FailureAction&) const = default;
};

struct FailureActions {
  std::uint32_t reset_period_secs = 0;
  std::vector<FailureAction> actions;
  bool on_non_crash_failures = false;
  bool operator==(const FailureActions&) const = default;
};

struct ServiceRecord {
  ServiceState state = ServiceState::Stopped;
  std::uint32_t process_id = 0;  // 0 unless the service runs
  std::uint32_t controls_accepted = 0;
  std::uint32_t exit_code = 0;  // the Win32 exit code of the last run
  FailureActions failure_actions;
  bool operator==(const ServiceRecord&) const = default;
};

class ServiceRegistry {
 public:
  // The records lie in service_registry_folder(folders).
  explicit ServiceRegistry(Folders folders);

  // The service's record. A record written during an earlier boot reads as
  // stopped with process id 0 (its exit code and failure actions kept). Fails
  // with NotFound when the service has no record, with PermissionDenied when
  // the record is not a regular file owned by root (or, under a test root, by
  // the test's own user) or is writable by group or others, with InvalidData
  // when it cannot be read as a record.
  std::expected<ServiceRecord, IoError> query(std::string_view service_name) const;

  // Replaces the service's record: written in full to a sibling "tmp" file,
  // flushed, renamed over the record, and the folder flushed. Creates the
  // folder (mode 0755) when it is missing. The record is mode 0644.
  std::expected<void, IoError> write(std::string_view service_name,
                                     const ServiceRecord& record) const;

  // The record's path; service names are letters, digits, "-" and "_" only.
  std::expected<std::filesystem::path, IoError> record_path(std::string_view service_name) const;

 private:
  Folders folders_;
};

}  // namespace quorbel::platform
