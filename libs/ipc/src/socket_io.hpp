// Whole-buffer writes to a connected socket, shared by both ends of the pipe.
#pragma once

#include <expected>
#include <string_view>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::ipc {

// Writes all of `bytes`, repeating after a partial or interrupted write; a
// write that accepts nothing fails with "failed to write whole buffer". Never
// raises SIGPIPE: a closed peer is the EPIPE error.
std::expected<void, platform::IoError> write_all(int socket, std::string_view bytes);

}  // namespace quorbel::ipc
