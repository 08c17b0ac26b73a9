// Refusals made before a client is identified, which can come by the
// thousand: per account and reason, the first is logged at once and the
// others counted; their number is logged with the reason's latest text once
// its minute is over (at the next such refusal, or by flush()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quorbel/service/event.hpp"

namespace quorbel::service {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // `reason` groups refusals; `text` is what the line says of this one.
  void refused(std::uint32_t account, std::string reason, std::string text, Clock::time_point now,
               const EventReporter& report);
  // Logs the counts whose minute is over by now (every count when `all`)
  // and forgets the reasons refused no more; the next instant a count is
  // due.
  std::optional<Clock::time_point> flush(Clock::time_point now, const EventReporter& report,
                                         bool all = false);

 private:
  struct Line {
    Clock::time_point at;   // of the last line logged
    std::size_t count = 0;  // refused since, not logged yet
    std::string text;       // the latest refusal's
  };
  std::map<std::pair<std::uint32_t, std::string>, Line> lines_;
};

}  // namespace quorbel::service
