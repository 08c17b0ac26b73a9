// Crash safety of the queue file: a writer killed at random moments, and a
// last line cut at every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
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

// Whole writes and reads on a local socket (nothing at all for no bytes: a
// read of none would wait for bytes to come).
bool send_all(int fd, const void* data, std::size_t size) {
  return size == 0 || ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}
bool receive_all(int fd, void* data, std::size_t size) {
  return size == 0 || ::recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// Starts the writers from a process of its own, forked before the test has
// made anything: a fork copies the page tables of all the memory the forking
// process has touched, and the test's own grows round by round (under the
// sanitizers by the freed blocks they hold back), which made the forks most of
// the test's time. The launcher waits for each writer's first acknowledgement,
// reports its process, and once the writer is killed, its wait status and
// every acknowledgement it made.
class WriterLauncher {
 public:
  struct Started {
    pid_t pid = -1;
    std::uint64_t first = 0;
  };
  struct Ended {
    int status = 0;
    std::vector<std::uint64_t> acknowledged;
  };

  explicit WriterLauncher(const std::filesystem::path& path) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair failed");
    pid_ = ::fork();
    if (pid_ < 0)
      throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(fds[0]);
      serve(fds[1], path);
    }
    ::close(fds[1]);
    control_ = fds[0];
  }
  WriterLauncher(const WriterLauncher&) = delete;
  WriterLauncher& operator=(const WriterLauncher&) = delete;
  ~WriterLauncher() {
    ::close(control_);  // the launcher kills a writer still running and ends
    ::waitpid(pid_, nullptr, 0);
  }

  std::optional<Started> start() {
    Started started;
    if (!send_all(control_, "s", 1) || !receive_all(control_, &started, sizeof started) ||
        started.pid <= 0)
      return std::nullopt;
    return started;
  }

  std::optional<Ended> wait() {
    Ended ended;
    std::uint64_t count = 0;
    if (!send_all(control_, "w", 1) || !receive_all(control_, &ended.status, sizeof ended.status) ||
        !receive_all(control_, &count, sizeof count))
      return std::nullopt;
    ended.acknowledged.resize(count);
    if (!receive_all(control_, ended.acknowledged.data(), count * sizeof(std::uint64_t)))
      return std::nullopt;
    return ended;
  }

 private:
  [[noreturn]] static void serve(int control, const std::filesystem::path& path) {
    pid_t writer = -1;
    int acks = -1;
    char command = 0;
    while (receive_all(control, &command, 1)) {
      if (command == 's') {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
          ::_exit(6);
        writer = ::fork();
        if (writer == 0) {
          ::close(pipe_fds[0]);
          ::close(control);
          write_until_killed(path, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        acks = pipe_fds[0];
        Started started{writer, 0};
        if (writer < 0 || ::read(acks, &started.first, sizeof started.first) !=
                              static_cast<ssize_t>(sizeof started.first))
          started.pid = -1;
        if (!send_all(control, &started, sizeof started))
          break;
      } else {
        int status = 0;
        if (::waitpid(writer, &status, 0) != writer)
          ::_exit(7);
        writer = -1;
        std::vector<std::uint64_t> acknowledged;
        std::uint64_t seq = 0;
        while (::read(acks, &seq, sizeof seq) == sizeof seq)
          acknowledged.push_back(seq);
        ::close(acks);
        const std::uint64_t count = acknowledged.size();
        if (!send_all(control, &status, sizeof status) ||
            !send_all(control, &count, sizeof count) ||
            !send_all(control, acknowledged.data(), count * sizeof(std::uint64_t)))
          break;
      }
    }
    if (writer > 0) {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int control_ = -1;
};

TEST(QueueCrashSafety, AWriterKilled1000TimesKeepsEveryAcknowledgedPositionInOrder) {
  MemoryFolder folder;
  const auto path = folder.path / "gps-queue.jsonl";
  WriterLauncher launcher(path);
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
    // Starting a process is slow on a loaded machine: the random moment is
    // counted from the writer's first acknowledged append.
    const auto started = launcher.start();
    ASSERT_TRUE(started) << "round " << round << ": the writer did not start";
    acknowledged.push_back(started->first);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(started->pid, SIGKILL);
    const auto ended = launcher.wait();
    ASSERT_TRUE(ended) << "round " << round;
    ASSERT_TRUE(WIFSIGNALED(ended->status))
        << "the writer failed with " << WEXITSTATUS(ended->status);
    acknowledged.insert(acknowledged.end(), ended->acknowledged.begin(), ended->acknowledged.end());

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
