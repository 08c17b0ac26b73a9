// The service's one logging call: syslog under the service's name, and a copy
// on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quorbel/platform/log_text.hpp"
#include "quorbel/platform/service_registry.hpp"

namespace quorbel::service {

// The two kinds of entry the service writes; the values are the event log's.
enum class EventKind { Warning = 2, Information = 4 };

// The source name of every entry.
inline constexpr std::string_view kEventSource = platform::kServiceName;

// Writes the message as one line to standard error and to syslog. Never fails.
void report_event(EventKind kind, std::string_view message);

// The message as it is logged (the same clean-up as every program's log).
using platform::event_text;

// Where the modules send their events; tests capture them.
using EventReporter = std::function<void(EventKind, std::string_view)>;

}  // namespace quorbel::service
