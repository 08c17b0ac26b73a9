#include "refusal_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;
using enum RefusalReason;

TEST(RefusalLogTest, EachAccountAndReasonIsLoggedOnceAMinuteWithItsCount) {
  RefusalLog log;
  std::vector<std::string> lines;
  const EventReporter report = [&](EventKind, std::string_view text) { lines.emplace_back(text); };
  const auto t0 = RefusalLog::Clock::time_point{} + 1h;
  log.refused(7, Signature, "Refused a client: /a rejected: x (account 7)", t0, report);
  log.refused(8, Signature, "Refused a client: /b rejected: x (account 8)", t0, report);
  log.refused(7, ConnectsTooOften, "", t0, report);
  for (int i = 1; i <= 311; ++i)
    log.refused(7, Signature, "Refused a client: /c rejected: x (account 7)", t0 + i * 100ms,
                report);
  EXPECT_EQ(lines, (std::vector<std::string>{"Refused a client: /a rejected: x (account 7)",
                                             "Refused a client: /b rejected: x (account 8)",
                                             "Refused a client: account 7 connects too often"}));
  // Nothing due before the minute of the first line is over.
  EXPECT_EQ(log.flush(t0 + 59s, report), t0 + 60s);
  EXPECT_EQ(lines.size(), 3u);
  // The next refusal after the minute logs the count, itself included.
  log.refused(7, Signature, "Refused a client: /d rejected: x (account 7)", t0 + 61s, report);
  EXPECT_EQ(lines.back(),
            "Refused a client: /d rejected: x (account 7) (refused 312 times in the last minute)");
  // Then the counts of a quiet minute are logged by the flush.
  log.refused(7, Signature, "Refused a client: /e rejected: x (account 7)", t0 + 62s, report);
  EXPECT_EQ(log.flush(t0 + 62s, report), t0 + 121s);
  EXPECT_EQ(log.flush(t0 + 121s, report), std::nullopt);
  EXPECT_EQ(lines.back(),
            "Refused a client: /e rejected: x (account 7) (refused 1 time in the last minute)");
  EXPECT_EQ(lines.size(), 5u);
  // A reason refused no more is forgotten: its next refusal is logged at once.
  EXPECT_EQ(log.flush(t0 + 200s, report), std::nullopt);
  log.refused(7, Signature, "Refused a client: /f rejected: x (account 7)", t0 + 200s, report);
  EXPECT_EQ(lines.back(), "Refused a client: /f rejected: x (account 7)");
  // At the end every count is logged.
  log.refused(7, Signature, "Refused a client: /g rejected: x (account 7)", t0 + 201s, report);
  EXPECT_EQ(log.flush(t0 + 202s, report, true), std::nullopt);
  EXPECT_EQ(lines.back(),
            "Refused a client: /g rejected: x (account 7) (refused 1 time in the last minute)");
  EXPECT_EQ(lines.size(), 7u);
}

// The lines differ in every refusal (the client's path, its process): only
// the code groups them, and a count goes before a line's full stop.
TEST(RefusalLogTest, LinesOfOneCodeAreGroupedWhateverTheirText) {
  struct Case {
    RefusalReason reason;
    std::string first;
    std::string latest;
    std::string counted;
  };
  const Case cases[] = {
      {NotBesideService, "Refused a client: /x rejected: 1 rejected: a (account 5)",
       "Refused a client: /x rejected: 2 rejected: b (account 5)",
       "Refused a client: /x rejected: 2 rejected: b (account 5) (refused 2 times in the last "
       "minute)"},
      {Reset, "Refused a reset by bob (process 1, /opt/q).",
       "Refused a reset by bob (process 2, /opt/q).",
       "Refused a reset by bob (process 2, /opt/q) (refused 2 times in the last minute)."},
      {Forget, "Refused to forget the device for bob (process 1, /opt/q).",
       "Refused to forget the device for bob (process 3, /opt/q).",
       "Refused to forget the device for bob (process 3, /opt/q) (refused 2 times in the last "
       "minute)."},
      {InviteWhileEnrolled, "Refused a device invite while enrolled, for bob (process 1, /q).",
       "Refused a device invite while enrolled, for bob (process 4, /q).",
       "Refused a device invite while enrolled, for bob (process 4, /q) (refused 2 times in the "
       "last minute)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    RefusalLog log;
    std::vector<std::string> lines;
    const EventReporter report = [&](EventKind, std::string_view text) {
      lines.emplace_back(text);
    };
    const auto t0 = RefusalLog::Clock::time_point{} + 1h;
    log.refused(5, c.reason, c.first, t0, report);
    log.refused(5, c.reason, c.first + "x", t0 + 1s, report);
    log.refused(5, c.reason, c.latest, t0 + 2s, report);
    // Another account's refusal of the same code is its own line.
    log.refused(6, c.reason, c.latest, t0 + 3s, report);
    EXPECT_EQ(log.flush(t0 + 60s, report), std::nullopt);
    EXPECT_EQ(lines, (std::vector<std::string>{c.first, c.latest, c.counted}));
  }
}

}  // namespace
}  // namespace quorbel::service
