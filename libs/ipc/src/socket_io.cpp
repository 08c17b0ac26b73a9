/*
 * Sends from the front of the view and shrinks it by the count each send() accepted, until nothing
 * is left; an empty input therefore succeeds without touching the socket.
 */
#include "socket_io.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace quorbel::ipc {

std::expected<void, platform::IoError> write_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(platform::IoError::from_errno(errno));
    if (n == 0)
      return std::unexpected(
          platform::IoError::fixed(platform::IoKind::Other, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quorbel::ipc
