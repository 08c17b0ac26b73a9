/*
 * Gives the name of an error code as fixed text, for messages such as the one sign_delegation
 * builds.
 */
#include "quorbel/service/error_code.hpp"

namespace quorbel::service {

std::string_view error_code_variant_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotEnrolled:
      return "NotEnrolled";
    case ErrorCode::Enrolled:
      return "Enrolled";
    case ErrorCode::Forbidden:
      return "Forbidden";
    case ErrorCode::InviteRejected:
      return "InviteRejected";
    case ErrorCode::BackendUnreachable:
      return "BackendUnreachable";
    case ErrorCode::BadRequest:
      return "BadRequest";
    case ErrorCode::KeyUnavailable:
      return "KeyUnavailable";
    case ErrorCode::Internal:
      return "Internal";
    // Shares the last return with values outside the enumeration. Without a default label,
    // compilers can warn when a new code lacks its case.
    case ErrorCode::Unknown:
      break;
  }
  return "Unknown";
}

}  // namespace quorbel::service
