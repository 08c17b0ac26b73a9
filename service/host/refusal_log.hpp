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
#include <string_view>
#include <utility>

#include "quorbel/service/event.hpp"

namespace quorbel::service {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // `reason` groups refusals; the line says "account N" and the reason,
  // or `detail` when given. Nothing is built for a refusal only counted.
  void refused(std::uint32_t account, std::string_view reason, std::string_view detail,
               Clock::time_point now, const EventReporter& report);
  // Logs the counts whose minute is over by now (every count when `all`)
  // and forgets the reasons refused no more; the next instant a count is
  // due.
  std::optional<Clock::time_point> flush(Clock::time_point now, const EventReporter& report,
                                         bool all = false);

 private:
  struct Line {
    Clock::time_point at;   // of the last line logged
    std::size_t count = 0;  // refused since, not logged yet
    std::string detail;     // the latest refusal's
  };
  using Key = std::pair<std::uint32_t, std::string>;
  // Looks keys up by a view of the reason.
  struct Order {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::uint32_t, std::string_view>(a.first, a.second) <
             std::pair<std::uint32_t, std::string_view>(b.first, b.second);
    }
  };
  static std::string text_of(const Key& key, const Line& line);
  std::map<Key, Line, Order> lines_;
};

}  // namespace quorbel::service
