#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quorbel/service/atomic_file.hpp"
#include "quorbel/service/event.hpp"
#include "quorbel/service/text.hpp"
#include "quorbel/service/timestamp.hpp"
#include "test_folder.hpp"

namespace quorbel::service {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HexText, TwoLowercaseDigitsPerByte) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xAB};
  EXPECT_EQ(hex_text(bytes), "000fab");
  EXPECT_EQ(hex_text({}), "");
}

TEST(UnixMillis, TruncatesTowardsThePast) {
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

TEST(EventText, ControlCharactersAreRemoved) {
  EXPECT_EQ(event_text("The backend failed: bad\r\nInjected line.\x1b[31m\x7f"),
            "The backend failed: badInjected line.[31m");
  EXPECT_EQ(event_text("Plain text, with tab\tand \xc3\xa6"), "Plain text, with taband \xc3\xa6");
}

TEST(EventText, WhatCouldBreakALineElsewhereIsEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"next line (C1)",
       "a\xc2\x85"
       "b",
       "a\\u0085b"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"no-break space stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"line separator", "/opt/x\xe2\x80\xa8Refused a client: y",
       "/opt/x\\u2028Refused a client: y"},
      {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"en dash stays", "\xe2\x80\x93", "\xe2\x80\x93"},
      {"lone continuation byte",
       "a\x85"
       "b",
       "a\\x85b"},
      {"truncated sequence", "a\xe2\x80", "a\\xe2\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"four bytes stay", "\xf0\x9f\x94\xa5", "\xf0\x9f\x94\xa5"},
      {"0xff", "\xff", "\\xff"},
      {"C0 still removed", "a\r\nb\x1b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_text(c.in), c.out);
  }
}

TEST(ReportEvent, WritesOneLineToStandardError) {
  ::testing::internal::CaptureStderr();
  report_event(EventKind::Warning, "Line one\nstill line one.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Line onestill line one.\n");
}

TEST(TemporarySibling, ReplacesTheExtension) {
  EXPECT_EQ(temporary_sibling("/d/state.json"), "/d/state.tmp");
  EXPECT_EQ(temporary_sibling("/d/settings.json"), "/d/settings.tmp");
  EXPECT_EQ(temporary_sibling("/d/gps-queue.jsonl"), "/d/gps-queue.tmp");
  EXPECT_EQ(temporary_sibling("/d/name"), "/d/name.tmp");
}

TEST(WriteFileAtomically, CreatesAndReplacesTheTarget) {
  TestFolder folder;
  const auto target = folder.path() / "state.json";
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(write_file_atomically(target, bytes_of("first")));
  ::umask(old_mask);
  EXPECT_EQ(read_text(target), "first");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_file_atomically(target, bytes_of("second, longer")));
  EXPECT_EQ(read_text(target), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "state.tmp"));
}

TEST(WriteFileAtomically, AMissingFolderFailsAtCreateAndCreatesNothing) {
  TestFolder folder;
  const auto result = write_file_atomically(folder.path() / "gone" / "state.json", bytes_of("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "gone"));
}

#ifdef QUORBEL_TEST_SEAMS
struct FaultCase {
  WriteStep step;
  int error_number;
  const char* text;
  bool leaves_temporary;
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.text;
}

class WriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaults, LeaveTheOldTargetAndReportTheSystemText) {
  const FaultCase& fault = GetParam();
  TestFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(target, "old content");
  const auto result =
      write_file_atomically(target, bytes_of("new content"), {fault.step, fault.error_number});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), fault.text);
  EXPECT_EQ(read_text(target), "old content");
  EXPECT_EQ(std::filesystem::exists(folder.path() / "state.tmp"), fault.leaves_temporary);
  // The next call truncates what the failure left and replaces both.
  ASSERT_TRUE(write_file_atomically(target, bytes_of("x")));
  EXPECT_EQ(read_text(target), "x");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "state.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFaults,
    ::testing::Values(
        FaultCase{WriteStep::Create, EACCES, "Permission denied (os error 13)", false},
        FaultCase{WriteStep::Write, ENOSPC, "No space left on device (os error 28)", true},
        FaultCase{WriteStep::Flush, EIO, "Input/output error (os error 5)", true},
        FaultCase{WriteStep::Rename, EXDEV, "Invalid cross-device link (os error 18)", true}));

TEST(WriteFileAtomically, AFailedWriteLeavesAPartialTemporary) {
  TestFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(target, "old");
  ASSERT_FALSE(write_file_atomically(target, bytes_of("0123456789"), {WriteStep::Write, ENOSPC}));
  EXPECT_EQ(read_text(folder.path() / "state.tmp"), "01234");
  EXPECT_EQ(read_text(target), "old");
}
#endif

TEST(WriteFileAtomically, ATemporaryThatIsALinkIsNotFollowed) {
  TestFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(folder.path() / "elsewhere", "keep");
  std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "state.tmp");
  ASSERT_FALSE(write_file_atomically(target, bytes_of("new")));
  EXPECT_EQ(read_text(folder.path() / "elsewhere"), "keep");
}

}  // namespace
}  // namespace quorbel::service
