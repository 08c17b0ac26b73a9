// Crash safety of the queue file: a writer killed at random moments, and a
// last line cut at every byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "quorbel/service/position_queue.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

using quorbel::testing::read_text;
using quorbel::testing::TempFolder;
using quorbel::testing::write_text;

Fix accurate_fix_at(std::int64_t at) {
  Fix fix;
  fix.at_unix_millis = at;
  fix.latitude = 59.9;
  fix.longitude = 10.7;
  fix.position_accuracy_m = 4.5;
  return fix;
}

// The child: loads the queue (a whole rewrite), then appends without end and
// reports each number once its append has returned; every fifth append is
// followed by another load, so rewrites are under way too.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int acks) {
  QueueSlot slot;
  slot.set_current_generation(1);
  if (!load_queue(path, "cred-1", slot, 1))
    _exit(2);
  for (int round = 1;; ++round) {
    auto appended = append_and_trim(accurate_fix_at(round), slot, 1);
    if (!appended || !*appended)
      _exit(3);
    const std::uint64_t seq = slot.queue()->entries.back().seq;
    if (::write(acks, &seq, sizeof seq) != sizeof seq)
      _exit(4);
    if (round % 5 == 0 && !load_queue(path, "cred-1", slot, 1))
      _exit(5);
  }
}

// A folder in memory where the machine has one: a killed process loses nothing
// that the page cache holds, so the disk's flushes add only time here.
struct MemoryFolder {
  MemoryFolder() {
    std::string pattern =
        std::filesystem::is_directory("/dev/shm")
            ? std::string("/dev/shm/quorbel-test-XXXXXX")
            : (std::filesystem::temp_directory_path() / "quorbel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~MemoryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

TEST(QueueCrashSafety, AWriterKilled1000TimesKeepsEveryAcknowledgedPositionInOrder) {
  MemoryFolder folder;
  const auto path = folder.path / "gps-queue.jsonl";
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::vector<std::uint64_t> acknowledged;
  std::size_t total = 0;
  for (int round = 0; round < 1000; ++round) {
    // A fresh file every 20 rounds keeps each round's reading short.
    if (round % 20 == 0) {
      std::filesystem::remove(path);
      total += acknowledged.size();
      acknowledged.clear();
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      write_until_killed(path, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Starting a process is slow on a loaded machine: the random moment is
    // counted from the writer's first acknowledged append.
    std::uint64_t first = 0;
    ASSERT_EQ(::read(pipe_fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    acknowledged.push_back(first);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    std::uint64_t seq = 0;
    while (::read(pipe_fds[0], &seq, sizeof seq) == sizeof seq)
      acknowledged.push_back(seq);
    ::close(pipe_fds[0]);

    if (!std::filesystem::exists(path))
      continue;  // killed before the first write of all
    const std::string text = read_text(path);
    ASSERT_TRUE(text.starts_with("{\"credential_id\":\"cred-1\"}\n")) << "round " << round;
    const auto read = read_queue_text(text, "cred-1");
    std::vector<std::uint64_t> in_file;
    for (const auto& entry : read.entries)
      in_file.push_back(entry.seq);
    ASSERT_TRUE(std::is_sorted(in_file.begin(), in_file.end())) << "round " << round;
    ASSERT_EQ(std::adjacent_find(in_file.begin(), in_file.end()), in_file.end());
    const bool trimmed = in_file.size() == kQueueLimit;
    for (const std::uint64_t ack : acknowledged) {
      if (trimmed && ack < in_file.front())
        continue;
      ASSERT_TRUE(std::binary_search(in_file.begin(), in_file.end(), ack))
          << "round " << round << ": acknowledged position " << ack << " is gone";
    }
  }
  EXPECT_GE(total + acknowledged.size(), 1000u);
}

TEST(QueueCrashSafety, ALastLineCutAtAnyByteLosesOnlyThatLine) {
  TempFolder folder;
  const auto path = folder.path() / "gps-queue.jsonl";
  std::string whole = "{\"credential_id\":\"cred-1\"}\n";
  for (std::uint64_t seq = 0; seq < 3; ++seq)
    whole += write_queued_line(Queued{seq, accurate_fix_at(static_cast<std::int64_t>(seq))}) + "\n";
  const std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
  for (std::size_t cut = last_start; cut <= whole.size(); ++cut) {
    write_text(path, whole.substr(0, cut));
    QueueSlot slot;
    slot.set_current_generation(1);
    ASSERT_TRUE(load_queue(path, "cred-1", slot, 1));
    const bool complete = cut >= whole.size() - 1;
    EXPECT_EQ(slot.queue()->entries.size(), complete ? 3u : 2u) << "cut at " << cut;
    EXPECT_EQ(slot.queue()->next_seq, complete ? 3u : 2u) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace quorbel::service
