/*
 * Describes the process at the other end of a connected local socket, from what the kernel says
 * about it rather than what the peer claims. identify_peer collects the credentials, groups,
 * account name and executable in turn and gives up at the first failure, so a caller never
 * receives a half-filled PeerProcess. The lookups below it help to judge the result: group_id
 * turns a configured name into the number that carries_group searches for. Nothing is cached
 * between calls.
 */
#include "quorbel/platform/client_identity.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quorbel::platform {
namespace {

std::expected<std::string, IoError> read_link(const std::string& link) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0)
      return std::unexpected(IoError::from_errno(errno));
    // readlink cuts a long target silently and adds no terminator, so a result that exactly fills
    // the buffer may be incomplete. 4096 bytes in a 4096-byte buffer therefore means another try
    // with 8192.
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::string, IoError> account_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (error != 0)
    return std::unexpected(IoError::from_errno(error));
  // An account without a passwd entry is no error: uid 1234 is then reported as "1234".
  if (found == nullptr || entry.pw_name == nullptr)
    return std::to_string(uid);
  return std::string(entry.pw_name);
}

// The supplementary groups the peer had when it connected.
std::expected<std::vector<std::uint32_t>, IoError> peer_groups(int socket_fd) {
  std::vector<gid_t> groups(32);
  for (;;) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return std::vector<std::uint32_t>(groups.begin(), groups.end());
    }
    // Too small: the kernel has put the size it needs into `length`.
    if (errno != ERANGE || length / sizeof(gid_t) <= groups.size())
      return std::unexpected(IoError::from_errno(errno));
    // Reached only when the kernel asks for more than the present size, so each retry grows the
    // buffer.
    groups.resize(length / sizeof(gid_t));
  }
}

}  // namespace

std::expected<PeerProcess, IoError> identify_peer(int socket_fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // Linux reports pid 0 for a peer outside this process's pid namespace; there is no /proc entry
  // to inspect then.
  if (credentials.pid <= 0)
    return std::unexpected(IoError::fixed(IoKind::NotFound, "the peer has no process"));
  PeerProcess peer;
  peer.identity.pid = static_cast<std::uint32_t>(credentials.pid);
  peer.identity.uid = credentials.uid;
  peer.identity.is_admin = credentials.uid == 0;
  peer.identity.is_system = credentials.uid == 0;
  // SO_PEERCRED reports the effective group, which a set-group-id program
  // takes from its file.
  auto groups = peer_groups(socket_fd);
  if (!groups)
    return std::unexpected(groups.error());
  // The effective group may appear again among the supplementary ones; the duplicate does not
  // matter to carries_group.
  peer.groups.push_back(credentials.gid);
  peer.groups.insert(peer.groups.end(), groups->begin(), groups->end());
  auto user = account_name(credentials.uid);
  if (!user)
    return std::unexpected(user.error());
  peer.identity.user = std::move(*user);

  const std::string exe_link = "/proc/" + std::to_string(credentials.pid) + "/exe";
  // Opened first: the descriptor is the file that runs, whatever its path
  // names afterwards.
  peer.exe_file = UniqueFd(::open(exe_link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!peer.exe_file)
    return std::unexpected(IoError::from_errno(errno));
  auto exe = read_link(exe_link);
  if (!exe)
    return std::unexpected(exe.error());
  peer.identity.exe = std::move(*exe);
  return peer;
}

std::expected<std::optional<std::uint32_t>, IoError> group_id(const std::string& name) {
  std::vector<char> buffer(16384);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // Doubles from 16 KiB up to 16 MiB for groups with many members; an ERANGE at that limit is
    // returned as an error.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0)
      return std::unexpected(IoError::from_errno(error));
    // An unknown group is an empty optional, so callers can tell it from a failed lookup.
    if (found == nullptr)
      return std::nullopt;
    return static_cast<std::uint32_t>(entry.gr_gid);
  }
}

bool carries_group(const PeerProcess& peer, std::uint32_t group) {
  return std::ranges::find(peer.groups, group) != peer.groups.end();
}

std::expected<std::filesystem::path, IoError> own_executable_path() {
  auto exe = read_link("/proc/self/exe");
  if (!exe)
    return std::unexpected(exe.error());
  return std::filesystem::path(std::move(*exe));
}

// Compares text only, so both paths must be absolute and already resolved. With folder
// "/opt/app/", trimmed to "/opt/app", "/opt/app/bin/x" matches, but "/opt/apple/x" does not: its
// character at index 8 is "l", not "/".
bool lies_in_folder(std::string_view exe, std::string_view folder) {
  while (!folder.empty() && folder.back() == '/')
    folder.remove_suffix(1);
  return exe.size() > folder.size() + 1 && exe.starts_with(folder) && exe[folder.size()] == '/';
}

}  // namespace quorbel::platform
