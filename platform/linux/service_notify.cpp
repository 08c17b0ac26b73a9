/*
 * Tells a supervising service manager about a state by sending it as one datagram to the Unix
 * socket that NOTIFY_SOCKET names, and reports whether the environment shows signs of such a
 * manager. Both functions read the environment afresh on each call and keep nothing between calls.
 * An unset or empty variable counts as success, so a caller need not ask first.
 */
#include "quorbel/platform/service_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorbel/platform/client_identity.hpp"

namespace quorbel::platform {

std::expected<void, IoError> notify_service_manager(std::string_view state) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  if (socket_name == nullptr || socket_name[0] == '\0')
    return {};
  const std::string name = socket_name;
  // The strict bound leaves at least one zero byte of the cleared address after the longest
  // accepted path.
  if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof(sockaddr_un::sun_path))
    return std::unexpected(IoError::fixed(IoKind::InvalidInput, "NOTIFY_SOCKET is not a socket"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@')
    address.sun_path[0] = '\0';
  // No terminator is counted, because each byte of an abstract name is significant: "@ab" gives
  // the offset of sun_path plus 3, and a further zero would name another socket.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(IoError::from_errno(errno));
  if (::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), length) < 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

bool started_by_service_manager() {
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
      return true;
  }
  return false;
}

}  // namespace quorbel::platform
