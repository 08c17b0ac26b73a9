// The service's one logging call: syslog under the service's name, and a copy
// on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quorbel/platform/service_registry.hpp"

namespace quorbel::service {

// The two kinds of entry the service writes; the values are the event log's.
enum class EventKind { Warning = 2, Information = 4 };

// The source name of every entry.
inline constexpr std::string_view kEventSource = platform::kServiceName;

// Writes the message as one line to standard error and to syslog. Never fails.
void report_event(EventKind kind, std::string_view message);

// The message as it is logged, so that one event is always one line whatever
// outside texts it quotes: C0 controls and DEL are removed; C1 controls and
// the separators U+2028 and U+2029 become "\u0085"-style escapes, and each
// byte that is not part of well-formed UTF-8 becomes "\xNN".
std::string event_text(std::string_view message);

// Where the modules send their events; tests capture them.
using EventReporter = std::function<void(EventKind, std::string_view)>;

}  // namespace quorbel::service
