// Refusals, which can come by the thousand: before a client is identified
// (its rate, the slots, the waiting list, the client check) and after (a
// request the client has no right to). Per account and reason code, the
// first is logged at once and the others counted; their number is logged
// with the reason's latest line once its minute is over (at the next such
// refusal, or by flush()). Refusals are grouped only by the account the
// kernel fixed and the code, never by text a client controls (its path).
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

enum class RefusalReason : std::uint8_t {
  // Before the client is identified.
  ConnectsTooOften,
  HoldsTooMany,
  WaitedTooLong,
  // The client check, one code per step.
  CannotIdentify,
  NoClientGroup,
  ClientGroupMissing,
  WithoutClientGroup,
  CannotLocateService,
  NotBesideService,
  Signature,
  // The check itself ended abnormally.
  CheckFailed,
  // A request of an identified client.
  Reset,
  Forget,
  InviteWhileEnrolled,
};

// A refusal to log: its code and its whole line.
struct Refusal {
  RefusalReason reason;
  std::string line;
};

// The client check's refusal: its code and its text ("{exe} rejected: …").
struct ClientRefusal {
  RefusalReason reason;
  std::string text;
};

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // `line` is the whole line logged; empty for the refusals before
  // identification, whose line is "Refused a client: account N connects too
  // often" (holds too many connections, waited too long for a connection),
  // built only when logged.
  void refused(std::uint32_t account, RefusalReason reason, std::string_view line,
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
    std::string line;       // the latest refusal's
  };
  using Key = std::pair<std::uint32_t, RefusalReason>;
  static std::string text_of(const Key& key, const Line& line);
  std::map<Key, Line> lines_;
};

}  // namespace quorbel::service
