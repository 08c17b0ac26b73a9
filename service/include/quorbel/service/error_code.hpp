// Why the service refused a request: the pipe's error codes.
#pragma once

#include <string_view>

#include "quorbel/ipc/errors.hpp"

namespace quorbel::service {

using ipc::ErrorCode;

// The variant's name: NotEnrolled, KeyUnavailable...
std::string_view error_code_variant_name(ErrorCode code);

}  // namespace quorbel::service
