// The desktop program's --ping: asks the running service for its Pong and
// prints it.
#pragma once

#include <expected>
#include <functional>
#include <ostream>
#include <string>

#include "quorbel/platform/folders.hpp"

namespace quorbel::desktop {

// Runs once the pipe's connection stands, before the request goes out: the
// installed program gives up its client group there (drop_group_for_good),
// since the service checks the group only as a client connects.
using AfterConnect = std::function<std::expected<void, std::string>()>;

// Writes "Quorbel service {version} up for {uptime_secs} s" to `out` and
// answers 0, or "Ping failed: {error}" to `err` and answers 1 (also when
// `after_connect` fails, with its text). Each line ends with a line feed;
// `out` is flushed.
int ping_service(const platform::Folders& folders, std::ostream& out, std::ostream& err,
                 const AfterConnect& after_connect = {});

}  // namespace quorbel::desktop
