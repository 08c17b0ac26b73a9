// The position queue: the unit's positions kept until the backend has taken
// them, in memory behind the reporting loop's slot and on disk as
// "gps-queue.jsonl" beside the vault file. Every operation is blocking work
// for the runtime's blocking pool and holds the slot's mutex throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/service/event.hpp"

namespace quorbel::service {

inline constexpr std::string_view kQueueFileName = "gps-queue.jsonl";
inline constexpr std::string_view kUnreadableQueueFileName = "gps-queue.unreadable";
inline constexpr std::size_t kQueueLimit = 8640;
inline constexpr std::size_t kBatchLimit = 1000;
inline constexpr std::int64_t kAheadOfClockMillis = 240000;

// One position reading.
struct Fix {
  std::int64_t at_unix_millis = 0;
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude_m;
  std::optional<double> angle_deg;
  std::optional<double> speed_kmh;
  std::optional<double> position_accuracy_m;
  std::optional<double> pdop;
  std::optional<double> hdop;
  bool operator==(const Fix&) const = default;
};

// One queue entry; `seq` only identifies it inside the queue.
struct Queued {
  std::uint64_t seq = 0;
  Fix fix;
  bool operator==(const Queued&) const = default;
};

struct PositionQueue {
  std::filesystem::path path;
  std::string credential_id;
  std::deque<Queued> entries;
  std::uint64_t next_seq = 0;
  // The backend takes no positions from the unit: only the newest is kept.
  bool refused = false;
  // The reporting run the queue belongs to.
  std::uint64_t generation = 0;
  // Each entry's line as written, kept beside `entries` by the operations so
  // that a whole rewrite does not format every position again; ignored when
  // it does not match `entries` in length.
  std::deque<std::string> lines;
};

// How one upload of a batch ended.
enum class UploadOutcome { Accepted, Unassigned, Refused, Invalid, Failed };

// What the queue's file steps work with; tests inject faults and capture the
// warnings.
struct QueueFileOptions {
  platform::AtomicWriteOptions write;
  EventReporter report = report_event;
};

// The one shared holder of the in-memory queue. A run is known by its
// generation: a step of a run that is no longer current finds no queue.
class QueueSlot {
 public:
  explicit QueueSlot(QueueFileOptions options = {}) : options_(std::move(options)) {}

  // Called by the loop (on its own thread) as a run starts.
  void set_current_generation(std::uint64_t generation) { current_.store(generation); }
  std::uint64_t current_generation() const { return current_.load(); }
  const QueueFileOptions& options() const { return options_; }

  // For the operations below only.
  std::mutex& mutex() { return mutex_; }
  std::optional<PositionQueue>& queue() { return queue_; }
  // The queue when it belongs to `generation`, which is current; else null.
  PositionQueue* queue_of(std::uint64_t generation);

 private:
  QueueFileOptions options_;
  std::mutex mutex_;
  std::optional<PositionQueue> queue_;
  std::atomic<std::uint64_t> current_{0};
};

// The queue of the run was not there (an ended run, or none loaded).
struct NoQueue {};

using QueueWrite = std::expected<std::expected<void, std::string>, NoQueue>;

struct UploadBatch {
  std::size_t dropped = 0;
  std::vector<Queued> entries;
};

// Reads the file into the slot for the run and rewrites the file whole, so it
// always starts with the current credential. A missing file is an empty
// queue; one that cannot be read is moved aside (one warning). The result is
// the rewrite's.
std::expected<void, std::string> load_queue(const std::filesystem::path& path,
                                            const std::string& credential_id, QueueSlot& slot,
                                            std::uint64_t generation);

// Appends the fix as the next entry: one appended, flushed line, or a whole
// rewrite while refused, after a trim, or when the append fails.
QueueWrite append_and_trim(const Fix& fix, QueueSlot& slot, std::uint64_t generation);

// Drops entries dated more than 240 s ahead of `now_millis` (rewriting the
// file) and copies the oldest 1000.
std::expected<std::expected<UploadBatch, std::string>, NoQueue> take_upload_batch(
    QueueSlot& slot, std::uint64_t generation, std::int64_t now_millis);

// Applies an upload's outcome to the queue, through the batch's last number.
QueueWrite settle_upload(QueueSlot& slot, std::uint64_t generation, std::uint64_t last_seq,
                         UploadOutcome outcome);

// Takes whatever the slot holds out of it; the file is not touched.
std::optional<PositionQueue> take_queue(QueueSlot& slot);

// Deletes the file; a missing file counts as deleted.
std::expected<void, std::string> discard_queue_file(const std::filesystem::path& path);

// The whole file: the header line and one line per entry.
std::string queue_file_text(const PositionQueue& queue);
std::expected<void, std::string> write_queue_file(const PositionQueue& queue,
                                                  const platform::AtomicWriteOptions& options = {});

// One entry's line, without the line feed.
std::string write_queued_line(const Queued& entry);
// One entry line read back, or none when the line is not a valid entry.
std::optional<Queued> parse_queued_line(std::string_view line);
// The header line's credential id, or none when it is unreadable.
std::optional<std::string> parse_header_line(std::string_view line);

// The file's text read back: entries in file order, none when the header is
// unreadable or names another credential. `next_seq` follows the last entry.
struct ReadQueue {
  std::deque<Queued> entries;
  std::uint64_t next_seq = 0;
};
ReadQueue read_queue_text(std::string_view text, std::string_view credential_id);

}  // namespace quorbel::service
