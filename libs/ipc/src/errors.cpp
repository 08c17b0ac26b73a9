/*
 * Maps refusal codes to their pipe names and back through one table, and turns either kind of pipe
 * failure into text for people.
 */
#include "quorbel/ipc/errors.hpp"

#include <algorithm>
#include <array>

namespace quorbel::ipc {
namespace {

// Indexed by the enumerator's value, so the order must match ErrorCode: KeyUnavailable is 6 and
// finds "key_unavailable".
constexpr std::array<std::string_view, 9> kNames = {
    "not_enrolled", "enrolled",        "forbidden", "invite_rejected", "backend_unreachable",
    "bad_request",  "key_unavailable", "internal",  "unknown",
};

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  return kNames[static_cast<std::size_t>(code)];
}

ErrorCode error_code_from_name(std::string_view name) {
  const auto found = std::find(kNames.begin(), kNames.end(), name);
  if (found == kNames.end())
    return ErrorCode::Unknown;
  return static_cast<ErrorCode>(found - kNames.begin());
}

std::string error_code_text(ErrorCode code) {
  std::string text(error_code_name(code));
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string pipe_error_text(const PipeError& error) {
  if (const auto* io = std::get_if<platform::IoError>(&error))
    return io->text();
  return error_code_text(std::get<ErrorCode>(error));
}

}  // namespace quorbel::ipc
