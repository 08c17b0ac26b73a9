#include "quorbel/service/event.hpp"

#include <syslog.h>
#include <unistd.h>

namespace quorbel::service {

void report_event(EventKind kind, std::string_view message) {
  std::string line = platform::event_text(message);
  line.push_back('\n');
  // One write, so lines of concurrent callers never mix; a missing standard
  // error only loses this copy.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  line.pop_back();
  // openlog only records the ident, so calling it every time is harmless; the
  // log is never closed, so no caller's entry can lose its ident to another.
  ::openlog("QuorbelService", LOG_PID | LOG_NDELAY, LOG_DAEMON);
  ::syslog(kind == EventKind::Warning ? LOG_WARNING : LOG_INFO, "%s", line.c_str());
}

}  // namespace quorbel::service
