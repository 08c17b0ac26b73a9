// The one error value for platform and input/output failures.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::platform {

enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  TimedOut,
  UnexpectedEof,
  BrokenPipe,
  Unsupported,
  Other,
};

class IoError {
 public:
  // An operating-system failure: the status code of the failed call and the
  // system's message for it.
  static IoError os(std::int64_t code, std::string system_message, IoKind kind = IoKind::Other);
  // An errno value, with strerror's message and the matching kind.
  static IoError from_errno(int error_number);
  // A failure of a fixed kind with a fixed message.
  static IoError fixed(IoKind kind, std::string message);

  IoKind kind() const { return kind_; }
  std::optional<std::int64_t> os_code() const { return code_; }
  // The message; for an operating-system error followed by " (os error N)".
  std::string text() const;

 private:
  IoError(IoKind kind, std::optional<std::int64_t> code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  IoKind kind_;
  std::optional<std::int64_t> code_;
  std::string message_;
};

// The failure that the last failed system call left in errno.
inline IoError last_error() {
  return IoError::from_errno(errno);
}

}  // namespace quorbel::platform
