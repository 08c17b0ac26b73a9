#include "quorbel/platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

using quorbel::testing::mode_of;
using quorbel::testing::read_text;
using quorbel::testing::ScopedUmask;
using quorbel::testing::TempFolder;
using quorbel::testing::write_text;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReadAll, ReadsToTheEndOrToTheLimit) {
  TempFolder folder;
  const std::string content(40000, 'q');
  write_text(folder.path() / "f", content);
  UniqueFd fd(::open((folder.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_all(fd.get()).value(), content);
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(fd.get(), 100).value(), std::string(100, 'q'));
  std::uint8_t buffer[8];
  EXPECT_EQ(read_at(fd.get(), 39996, buffer).value(), 4u);
  EXPECT_EQ(read_all(-1).error().text(), "Bad file descriptor (os error 9)");
}

TEST(SendAll, AClosedPeerIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]);
  UniqueFd(pair[1]).close();
  // Without MSG_NOSIGNAL this would end the test binary.
  const auto sent = send_all(mine.get(), std::string(100000, 'x'));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().os_code(), EPIPE);
}

TEST(WriteAll, WritesEverythingThroughAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd reader(pipe_fds[0]);
  UniqueFd writer(pipe_fds[1]);
  const std::string content(200000, 'w');  // more than the pipe holds at once
  std::thread drain([&] { EXPECT_EQ(read_all(reader.get()).value(), content); });
  EXPECT_TRUE(write_all(writer.get(), content));
  writer.close();
  drain.join();
}

TEST(MakeFolders, GivesEachCreatedFolderItsModeWhateverTheUmask) {
  TempFolder folder;
  const auto deep = folder.path() / "a" / "b" / "c";
  {
    const ScopedUmask umask(0077);
    ASSERT_TRUE(make_folders(deep, 0755));
  }
  EXPECT_EQ(mode_of(folder.path() / "a"), 0755u);
  EXPECT_EQ(mode_of(deep), 0755u);
  {
    const ScopedUmask umask(0);
    ASSERT_TRUE(make_folders(folder.path() / "p", 0700));
  }
  EXPECT_EQ(mode_of(folder.path() / "p"), 0700u);
  // Folders that exist keep their mode.
  ASSERT_TRUE(make_folders(deep, 0700));
  EXPECT_EQ(mode_of(deep), 0755u);
  // A file in the way is an error.
  write_text(folder.path() / "file", "x");
  const auto blocked = make_folders(folder.path() / "file" / "below", 0700);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "Not a directory (os error 20)");
}

TEST(TemporarySibling, ReplacesTheExtension) {
  EXPECT_EQ(temporary_sibling("/d/state.json"), "/d/state.tmp");
  EXPECT_EQ(temporary_sibling("/d/settings.json"), "/d/settings.tmp");
  EXPECT_EQ(temporary_sibling("/d/gps-queue.jsonl"), "/d/gps-queue.tmp");
  EXPECT_EQ(temporary_sibling("/d/name"), "/d/name.tmp");
}

TEST(WriteFileAtomically, CreatesAndReplacesTheTarget) {
  TempFolder folder;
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
  TempFolder folder;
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
  TempFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(target, "old content");
  const auto result = write_file_atomically(
      target, bytes_of("new content"),
      {.mode = 0600, .seams = {.fault = WriteFault{fault.step, fault.error_number}}});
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
  TempFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(target, "old");
  ASSERT_FALSE(write_file_atomically(
      target, bytes_of("0123456789"),
      {.mode = 0600, .seams = {.fault = WriteFault{WriteStep::Write, ENOSPC}}}));
  EXPECT_EQ(read_text(folder.path() / "state.tmp"), "01234");
  EXPECT_EQ(read_text(target), "old");
}

#endif

TEST(WriteFileAtomically, ATemporaryThatIsALinkIsNotFollowed) {
  TempFolder folder;
  const auto target = folder.path() / "state.json";
  write_text(folder.path() / "elsewhere", "keep");
  std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "state.tmp");
  ASSERT_FALSE(write_file_atomically(target, bytes_of("new")));
  EXPECT_EQ(read_text(folder.path() / "elsewhere"), "keep");
}

TEST(WriteFileAtomically, TheModeIsTheCallersWhateverTheUmask) {
  TempFolder folder;
  const auto target = folder.path() / "record.json";
  const ScopedUmask umask(0077);
  AtomicWriteOptions options;
  options.mode = 0644;
  ASSERT_TRUE(write_file_atomically(target, bytes_of("{}"), options));
  EXPECT_EQ(mode_of(target), 0644u);
}

// A child rewrites the file in a loop and is killed at random moments; every
// read afterwards finds one whole content.
TEST(WriteFileAtomically, SurvivesBeingKilledAtAnyMoment) {
  TempFolder folder;
  const auto target = folder.path() / "state.json";
  const std::string first(3000, '1');
  const std::string second = "second, shorter";
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 1500);
  int kills_mid_run = 0;
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (std::uint64_t i = 0;; ++i) {
        if (!write_file_atomically(target, bytes_of(i % 2 ? first : second)))
          ::_exit(4);
        if (i == 0 && !write_all(ready[1], std::string_view("r")))
          ::_exit(5);
      }
    }
    ::close(ready[1]);
    std::uint8_t byte = 0;
    const bool started = read_into(ready[0], {&byte, 1}).value_or(0) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child failed with " << WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      ++kills_mid_run;
    const std::string content = read_text(target);
    ASSERT_TRUE(content == first || content == second) << "round " << round;
  }
  EXPECT_EQ(kills_mid_run, 200);
}

}  // namespace
}  // namespace quorbel::platform
