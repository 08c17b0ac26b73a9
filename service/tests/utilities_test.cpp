/*
 * Checks the service's small helpers on fixed inputs: time conversion, the parent of a path and
 * the one-line event report.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quorbel/service/event.hpp"
#include "quorbel/service/text.hpp"
#include "quorbel/service/timestamp.hpp"

namespace quorbel::service {
namespace {

TEST(UnixMillis, TruncatesTowardsThePast) {
  // 1 s and 999,999,900 ns are 1999.9999 ms, cut to 1999 rather than rounded to 2000.
  EXPECT_EQ(unix_millis_of({1, 999999900}), 1999);
  EXPECT_EQ(unix_millis_of({0, 0}), 0);
  // Before 1970 the count is negative rather than wrapping around.
  EXPECT_EQ(unix_millis_of({-1, 500000000}), -500);
  EXPECT_EQ(unix_nanos_of({1, 999999900}), 1999999900);
  EXPECT_GT(unix_now_millis(), 1700000000000);
}

TEST(ParentFolder, DropsTheLastComponent) {
  EXPECT_EQ(parent_folder("/var/lib/Quorbel/state.json"), "/var/lib/Quorbel");
  EXPECT_EQ(parent_folder("/state.json"), "/");
}

TEST(ParentFolderDeathTest, APathWithoutParentStops) {
  EXPECT_DEATH(parent_folder("/"), "has a parent");
}

TEST(ReportEvent, WritesOneLineToStandardError) {
  ::testing::internal::CaptureStderr();
  // The newline inside the text is removed without a space in its place, which keeps one event on
  // one line.
  report_event(EventKind::Warning, "Line one\nstill line one.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Line onestill line one.\n");
}

}  // namespace
}  // namespace quorbel::service
