// Who is at the other end of a connected Unix socket: the peer's process id,
// account and groups from the credentials the kernel fixed when it connected,
// and its executable, opened through /proc/PID/exe so that what is checked
// later is the file that runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform {

struct ClientIdentity {
  std::filesystem::path exe;  // the path of the running executable
  std::string user;           // the account name (the decimal uid when it has none)
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  bool is_admin = false;   // uid 0
  bool is_system = false;  // uid 0
};

struct PeerProcess {
  ClientIdentity identity;
  // The effective group, then the supplementary groups, as they were when the
  // peer connected (what it runs now may differ).
  std::vector<std::uint32_t> groups;
  UniqueFd exe_file;  // the running executable, opened for reading
};

// The peer of `socket_fd` (SO_PEERCRED and SO_PEERGROUPS), its account
// (getpwuid_r) and its executable (/proc/PID/exe, opened, then its path
// read). Blocking.
std::expected<PeerProcess, IoError> identify_peer(int socket_fd);

// The id of the group named `name`, or none when the machine has no such
// group. Blocking (the group database).
std::expected<std::optional<std::uint32_t>, IoError> group_id(const std::string& name);

// True when the peer's connect-time credentials carry `group`.
bool carries_group(const PeerProcess& peer, std::uint32_t group);

// The running program's own executable path.
std::expected<std::filesystem::path, IoError> own_executable_path();

// True when `exe` lies in `folder` or below it: the bytes of the folder
// (trailing "/" dropped) are a prefix of the executable's, followed by "/".
bool lies_in_folder(std::string_view exe, std::string_view folder);

}  // namespace quorbel::platform
