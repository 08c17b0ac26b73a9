// The desktop program's --ping: asks the running service for its Pong and
// prints it.
#pragma once

#include <ostream>

#include "quorbel/platform/folders.hpp"

namespace quorbel::desktop {

// Writes "Quorbel service {version} up for {uptime_secs} s" to `out` and
// answers 0, or "Ping failed: {error}" to `err` and answers 1. Each line ends
// with a line feed; `out` is flushed.
int ping_service(const platform::Folders& folders, std::ostream& out, std::ostream& err);

}  // namespace quorbel::desktop
