// Figures of the position queue file: appending one position, and rewriting a
// full queue of 8640 positions, each against a bare write, fsync and rename
// of a file of the same size. Goal: within 1.5x.
//   quorbel_queue_bench [FOLDER]   (default: the system's temporary folder)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorbel/service/position_queue.hpp"
#include "quorbel/testing/figure.hpp"

namespace {

using namespace quorbel::service;
using Clock = std::chrono::steady_clock;

Fix fix_at(std::int64_t at) {
  Fix fix;
  fix.at_unix_millis = 1700000000000 + at;
  fix.latitude = 59.91273 + static_cast<double>(at) * 1e-6;
  fix.longitude = 10.74609 - static_cast<double>(at) * 1e-6;
  fix.altitude_m = 23.5;
  fix.speed_kmh = 36.0;
  fix.position_accuracy_m = 4.8;
  fix.hdop = 9.0;
  return fix;
}

// The median of `rounds` timings of `work`, in microseconds.
double median_us(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void bare_append(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (::write(fd, line.data(), line.size()) < 0 || ::fsync(fd) != 0)
    std::perror("append");
  ::close(fd);
}

void bare_rewrite(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = std::filesystem::path(path).replace_extension("tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (::write(fd, text.data(), text.size()) < 0 || ::fsync(fd) != 0)
    std::perror("rewrite");
  ::close(fd);
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path base =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const auto folder = base / ("quorbel-queue-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "gps-queue.jsonl";
  const auto bare = folder / "bare.jsonl";

  QueueSlot slot;
  slot.set_current_generation(1);
  if (!load_queue(path, "credential-0123456789", slot, 1)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  for (std::size_t i = 0; i + 1 < kQueueLimit; ++i)
    slot.queue()->entries.push_back(Queued{i, fix_at(static_cast<std::int64_t>(i))});
  slot.queue()->next_seq = kQueueLimit - 1;
  (void)write_queue_file(*slot.queue());
  // Loaded as a run loads it, with every entry's line held in memory.
  (void)load_queue(path, "credential-0123456789", slot, 1);
  const std::string full = queue_file_text(*slot.queue());
  std::filesystem::copy_file(path, bare, std::filesystem::copy_options::overwrite_existing);

  // Appends: the queue sits at 8639 entries, so each append only appends
  // (the entry is taken out again in memory, keeping the file's size bounded
  // by the run).
  std::int64_t at = 100000;
  const double append = median_us(200, [&] {
    (void)append_and_trim(fix_at(at++), slot, 1);
    slot.queue()->entries.pop_back();
    slot.queue()->lines.pop_back();
  });
  const std::string line = write_queued_line(Queued{1, fix_at(7)}) + "\n";
  const double bare_append_us = median_us(200, [&] { bare_append(bare, line); });

  // Rewrites of the full queue (8640 entries), as a settle does.
  const double rewrite = median_us(40, [&] { (void)write_queue_file(*slot.queue()); });
  const double bare_rewrite_us = median_us(40, [&] { bare_rewrite(bare, full); });
  std::size_t built = 0;
  const double text_us = median_us(40, [&] { built += queue_file_text(*slot.queue()).size(); });

  std::printf("append one position:        %9.1f us   bare write+fsync: %9.1f us   ratio %.2f\n",
              append, bare_append_us, append / bare_append_us);
  std::printf(
      "rewrite 8640 positions:     %9.1f us   bare write+fsync+rename: %9.1f us   ratio %.2f\n",
      rewrite, bare_rewrite_us, rewrite / bare_rewrite_us);
  std::printf("  of which building the text: %9.1f us\n", text_us);
  std::printf("file size: %zu bytes\n", full.size());
  quorbel::testing::print_figure("queue-append", append / bare_append_us, 1.5);
  quorbel::testing::print_figure("queue-rewrite", rewrite / bare_rewrite_us, 1.5);
  std::filesystem::remove_all(folder);
  return 0;
}
