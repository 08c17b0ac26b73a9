/*
 * Builds the error values that the platform layer returns, from an errno, a system code with its
 * own message, or a fixed text. Each carries a kind for callers to branch on.
 */
#include "quorbel/platform/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace quorbel::platform {
namespace {

IoKind kind_of_errno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EPIPE:
      return IoKind::BrokenPipe;
    case ENOTSUP:
      return IoKind::Unsupported;
    default:
      return IoKind::Other;
  }
}

}  // namespace

IoError IoError::os(std::int64_t code, std::string system_message, IoKind kind) {
  return IoError(kind, code, std::move(system_message));
}

// Keeps the number beside the kind, so errnos that fall together under Other can still be told
// apart.
IoError IoError::from_errno(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer, which may not be `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return IoError(kind_of_errno(error_number), error_number, message);
}

IoError IoError::fixed(IoKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

// ENOENT reads "No such file or directory (os error 2)"; a fixed error has no code and shows its
// message alone.
std::string IoError::text() const {
  if (!code_)
    return message_;
  return message_ + " (os error " + std::to_string(*code_) + ")";
}

}  // namespace quorbel::platform
