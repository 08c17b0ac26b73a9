#include "refusal_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLogTest, EachAccountAndReasonIsLoggedOnceAMinuteWithItsCount) {
  RefusalLog log;
  std::vector<std::string> lines;
  const EventReporter report = [&](EventKind, std::string_view text) { lines.emplace_back(text); };
  const auto t0 = RefusalLog::Clock::time_point{} + 1h;
  log.refused(7, "group", "/a rejected: group", t0, report);
  log.refused(8, "group", "/b rejected: group", t0, report);
  log.refused(7, " connects too often", "", t0, report);
  for (int i = 1; i <= 311; ++i)
    log.refused(7, "group", "/c rejected: group", t0 + i * 100ms, report);
  EXPECT_EQ(lines, (std::vector<std::string>{"Refused a client: /a rejected: group",
                                             "Refused a client: /b rejected: group",
                                             "Refused a client: account 7 connects too often"}));
  // Nothing due before the minute of the first line is over.
  EXPECT_EQ(log.flush(t0 + 59s, report), t0 + 60s);
  EXPECT_EQ(lines.size(), 3u);
  // The next refusal after the minute logs the count, itself included.
  log.refused(7, "group", "/d rejected: group", t0 + 61s, report);
  EXPECT_EQ(lines.back(),
            "Refused a client: /d rejected: group (refused 312 times in the last minute)");
  // Then the counts of a quiet minute are logged by the flush.
  log.refused(7, "group", "/e rejected: group", t0 + 62s, report);
  EXPECT_EQ(log.flush(t0 + 62s, report), t0 + 121s);
  EXPECT_EQ(log.flush(t0 + 121s, report), std::nullopt);
  EXPECT_EQ(lines.back(),
            "Refused a client: /e rejected: group (refused 1 time in the last minute)");
  EXPECT_EQ(lines.size(), 5u);
  // A reason refused no more is forgotten: its next refusal is logged at once.
  EXPECT_EQ(log.flush(t0 + 200s, report), std::nullopt);
  log.refused(7, "group", "/f rejected: group", t0 + 200s, report);
  EXPECT_EQ(lines.back(), "Refused a client: /f rejected: group");
  // At the end every count is logged.
  log.refused(7, "group", "/g rejected: group", t0 + 201s, report);
  EXPECT_EQ(log.flush(t0 + 202s, report, true), std::nullopt);
  EXPECT_EQ(lines.back(),
            "Refused a client: /g rejected: group (refused 1 time in the last minute)");
  EXPECT_EQ(lines.size(), 7u);
}

}  // namespace
}  // namespace quorbel::service
