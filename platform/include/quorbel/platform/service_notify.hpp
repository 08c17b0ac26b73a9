// Telling systemd about the service's state (sd_notify's protocol: one
// datagram of "KEY=value" lines to the socket named by NOTIFY_SOCKET).
#pragma once

#include <expected>
#include <string_view>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

// Sends `state` (for example "READY=1") when NOTIFY_SOCKET names a socket
// (a path, or "@" for the abstract namespace); does nothing otherwise.
std::expected<void, IoError> notify_service_manager(std::string_view state);

// True when a service manager started this process (systemd sets
// NOTIFY_SOCKET for notify services and INVOCATION_ID for every unit).
bool started_by_service_manager();

}  // namespace quorbel::platform
