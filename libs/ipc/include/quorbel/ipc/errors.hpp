// Why the service refused a request, and the failure of one pipe exchange.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::ipc {

// In this order; the service never sends Unknown, which is a reader's value
// for every code it does not recognise.
enum class ErrorCode {
  NotEnrolled,
  Enrolled,
  Forbidden,
  InviteRejected,
  BackendUnreachable,
  BadRequest,
  KeyUnavailable,
  Internal,
  Unknown,
};

// The code's name on the pipe: "not_enrolled" ... "unknown".
std::string_view error_code_name(ErrorCode code);
// The code a name stands for; any other text is Unknown.
ErrorCode error_code_from_name(std::string_view name);
// The name as people read it, each "_" shown as a space: "not enrolled".
std::string error_code_text(ErrorCode code);

// A failed exchange with the service, two kinds in this order: an operating-
// system or format failure (opening, the server check, writing, reading, an
// unreadable reply), or the service's refusal.
using PipeError = std::variant<platform::IoError, ErrorCode>;

// The IoError's own text, or the code's name with "_" shown as a space.
std::string pipe_error_text(const PipeError& error);

}  // namespace quorbel::ipc
