/*
 * Keeps one JSON file per service, holding its state, process id, accepted controls, exit code and
 * failure actions, stamped with the id of the boot that wrote it. A write checks the name and the
 * enum values before it builds the JSON; a query checks the name, then the opened file's owner and
 * mode, and parses the text last. A missing or mistyped member makes the whole record invalid
 * instead of partly filled. A record from another boot reads as stopped, with no process and no
 * controls, but keeps its exit code and failure actions.
 */
#include "quorbel/platform/service_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quorbel/base/strict_json.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kMaxRecordBytes = 65536;
// The position is the ServiceState value minus one: "running" lies at index 3 and is read as state
// 4. Reordering the names would change the meaning of records already on disk.
constexpr std::array<std::string_view, 7> kStateNames = {
    "stopped",          "start_pending", "stop_pending", "running",
    "continue_pending", "pause_pending", "paused",
};
// Here the position is the FailureActionType value itself, with no offset.
constexpr std::array<std::string_view, 4> kActionNames = {"none", "restart", "reboot",
                                                          "run_command"};

// The identity of the running boot: a record from another boot names a
// process that is gone (and whose id may now be someone else's).
std::string current_boot_id() {
  UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return {};
  // The kernel gives a 36-character UUID and a newline, so 64 bytes hold the whole id.
  auto read = read_all(fd.get(), 64);
  if (!read)
    return {};
  std::string id = std::move(*read);
  // Reading and writing both compare or store the id in this trimmed form, so the newline never
  // decides whether two boots match.
  while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
    id.pop_back();
  return id;
}

// The name becomes a file name, so letters, digits, '-' and '_' are all it may hold: "a/b" and
// ".." are refused and cannot lead out of the registry folder. The length limit is 256 bytes,
// before ".json" is added.
bool valid_service_name(std::string_view name) {
  if (name.empty() || name.size() > 256)
    return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// Gives the position of a JSON string in a name table. A value that is not a string, null
// included, has no position, which lets callers pass null for a missing member. The match is
// exact, case included.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    const json& value) {
  if (!value.is_string())
    return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == value.get_ref<const std::string&>())
      return i;
  }
  return std::nullopt;
}

// Reads a member only if it is a non-negative integer that fits 32 bits. -1, 1.0 and "1" fail the
// type test, and 4294967296 fails the range test instead of being cut to 0.
std::optional<std::uint32_t> u32_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned())
    return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > UINT32_MAX)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<bool> bool_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_boolean())
    return std::nullopt;
  return found->get<bool>();
}

// Takes all three members or nothing: one bad action rejects the whole list, because skipping it
// would shift the later actions to earlier failures. An empty list is valid.
std::optional<FailureActions> read_failure_actions(const json& value) {
  if (!value.is_object())
    return std::nullopt;
  FailureActions result;
  const auto reset = u32_member(value, "reset_period_secs");
  const auto non_crash = bool_member(value, "on_non_crash_failures");
  const auto actions = value.find("actions");
  if (!reset || !non_crash || actions == value.end() || !actions->is_array())
    return std::nullopt;
  result.reset_period_secs = *reset;
  result.on_non_crash_failures = *non_crash;
  for (const json& action : *actions) {
    if (!action.is_object())
      return std::nullopt;
    // A missing "type" becomes null here, which index_of refuses just as it refuses an unknown
    // name.
    const auto type = index_of(kActionNames, action.value("type", json()));
    const auto delay = u32_member(action, "delay_ms");
    if (!type || !delay)
      return std::nullopt;
    result.actions.push_back({static_cast<FailureActionType>(*type), *delay});
  }
  return result;
}

std::optional<ServiceRecord> read_record(std::string_view text) {
  const auto parsed = base::parse_strict_json(text);
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  const json& value = *parsed;
  ServiceRecord record;
  // Missing members are replaced by null here too, so absence and a wrong type end in the same
  // refusal below.
  const auto state = index_of(kStateNames, value.value("state", json()));
  const auto pid = u32_member(value, "process_id");
  const auto controls = u32_member(value, "controls_accepted");
  const auto exit_code = u32_member(value, "exit_code");
  const auto actions = read_failure_actions(value.value("failure_actions", json()));
  const auto boot = value.find("boot_id");
  if (!state || !pid || !controls || !exit_code || !actions || boot == value.end() ||
      !boot->is_string())
    return std::nullopt;
  record.state = static_cast<ServiceState>(*state + 1);
  record.process_id = *pid;
  record.controls_accepted = *controls;
  record.exit_code = *exit_code;
  record.failure_actions = *actions;
  if (boot->get_ref<const std::string&>() != current_boot_id()) {
    record.state = ServiceState::Stopped;
    record.process_id = 0;
    record.controls_accepted = 0;
  }
  return record;
}

// Needs a record whose state and action types are already checked, since both index the name
// tables directly; a state of 0 would wrap to a huge index. ServiceRegistry::write makes that
// check first.
std::string write_record(const ServiceRecord& record) {
  // The ordered JSON type keeps members in the order they are inserted, so the file's layout stays
  // the same from one write to the next.
  ordered_json actions = ordered_json::array();
  for (const FailureAction& action : record.failure_actions.actions) {
    actions.push_back({{"type", kActionNames[static_cast<std::size_t>(action.type)]},
                       {"delay_ms", action.delay_ms}});
  }
  const ordered_json value = {
      {"state", kStateNames[static_cast<std::size_t>(record.state) - 1]},
      {"process_id", record.process_id},
      {"controls_accepted", record.controls_accepted},
      {"exit_code", record.exit_code},
      {"failure_actions",
       {{"reset_period_secs", record.failure_actions.reset_period_secs},
        {"actions", actions},
        {"on_non_crash_failures", record.failure_actions.on_non_crash_failures}}},
      {"boot_id", current_boot_id()},
  };
  return value.dump();
}

}  // namespace

ServiceRegistry::ServiceRegistry(Folders folders) : folders_(std::move(folders)) {}

std::expected<fs::path, IoError> ServiceRegistry::record_path(std::string_view service_name) const {
  if (!valid_service_name(service_name))
    return std::unexpected(IoError::fixed(IoKind::InvalidInput, "invalid service name"));
  return service_registry_folder(folders_) / (std::string(service_name) + ".json");
}

std::expected<ServiceRecord, IoError> ServiceRegistry::query(std::string_view service_name) const {
  const auto path = record_path(service_name);
  if (!path)
    return std::unexpected(path.error());
  const std::string name(service_name);

  // O_NOFOLLOW refuses a symbolic link in the last path component, and O_NONBLOCK keeps the open
  // from waiting for a writer if the path is a FIFO. The file type itself is checked after
  // opening.
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      return std::unexpected(
          IoError::fixed(IoKind::NotFound, "the service " + name + " is not registered"));
    return std::unexpected(IoError::from_errno(errno));
  }
  // The checks use the open descriptor, not the path, so the file examined is the same one that is
  // read even if the path is replaced in between.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // Anyone who could write the record could name their own process as the
  // service's.
  const bool trusted_owner = info.st_uid == 0 || (folders_.test_root() && info.st_uid == geteuid());
  // Root must own the file, or the current effective user when a test root is in use. A mode of
  // 0644 passes, while 0664 fails on the group write bit.
  if (!S_ISREG(info.st_mode) || !trusted_owner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(IoError::fixed(
        IoKind::PermissionDenied,
        "the service record of " + name + " is not a file that only its owner can change"));

  // One byte over the limit is requested so that a record of exactly 65536 bytes can be told from
  // a longer one, which would otherwise be cut and parsed.
  auto text = read_all(fd.get(), kMaxRecordBytes + 1);
  if (!text)
    return std::unexpected(text.error());
  const auto record = text->size() > kMaxRecordBytes ? std::nullopt : read_record(*text);
  if (!record)
    return std::unexpected(
        IoError::fixed(IoKind::InvalidData, "the service record of " + name + " is unreadable"));
  return *record;
}

std::expected<void, IoError> ServiceRegistry::write(std::string_view service_name,
                                                    const ServiceRecord& record) const {
  const auto path = record_path(service_name);
  if (!path)
    return std::unexpected(path.error());
  const auto state = static_cast<std::uint32_t>(record.state);
  const auto last_action = static_cast<std::uint32_t>(FailureActionType::RunCommand);
  // Checked before any folder or file is touched, so a refused record leaves the stored one as it
  // was. The accepted states are 1 to 7, matching the seven names.
  bool valid = state >= 1 && state <= kStateNames.size();
  for (const FailureAction& action : record.failure_actions.actions)
    valid = valid && static_cast<std::uint32_t>(action.type) <= last_action;
  if (!valid)
    return std::unexpected(IoError::fixed(IoKind::InvalidInput, "invalid service record"));
  if (auto made = make_folders(path->parent_path(), 0755); !made)
    return made;
  // Readable by everyone whatever the umask: every client checks the record.
  const std::string text = write_record(record);
  AtomicWriteOptions options;
  options.mode = 0644;
  return write_file_atomically(
      *path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, options);
}

}  // namespace quorbel::platform
