/*
 * Holds position fixes in memory until an upload settles them, and mirrors them in a text file
 * with a credential header line and one JSON line per entry. load_queue fills the slot from the
 * file, append_and_trim adds fixes, take_upload_batch copies out the oldest, and settle_upload
 * removes or keeps entries according to the outcome. These steps share the QueueSlot, work under
 * its mutex and do nothing when their generation is no longer current. Changes reach memory first
 * and then the file, by a one-line append where possible and otherwise by an atomic rewrite of the
 * whole text.
 */
#include "quorbel/service/position_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "quorbel/base/json_writer.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::service {

using nlohmann::json;
using platform::IoError;
using platform::IoKind;

// Returns the queue only if it was loaded for the caller's generation and that generation is still
// current, so a late call from an ended run cannot touch a newer queue. Callers here hold the
// slot's mutex, and the pointer is good only while they do.
PositionQueue* QueueSlot::queue_of(std::uint64_t generation) {
  if (!queue_ || queue_->generation != generation || generation != current_generation())
    return nullptr;
  return &*queue_;
}

namespace {

// JSON has no NaN or infinity, so those become null. For finite values to_chars writes the
// shortest text that reads back as the same double, at most 24 characters, so the buffer cannot
// run out.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void append_optional(std::string& out, const std::optional<double>& value) {
  if (value)
    append_number(out, *value);
  else
    out += "null";
}

// The longest 64-bit integer takes 20 characters, sign included, so 24 bytes are enough and the
// error code needs no check.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

// A member of a record in its object form (by name) or its array form (by
// position).
const json* member_of(const json& record, std::string_view name, std::size_t index) {
  if (record.is_object()) {
    const auto found = record.find(name);
    return found == record.end() ? nullptr : &*found;
  }
  return index < record.size() ? &record[index] : nullptr;
}

bool is_record(const json& value) {
  return value.is_object() || value.is_array();
}

// A number, or null or missing for an absent value; anything else is invalid.
bool read_optional(const json& record, std::string_view name, std::size_t index,
                   std::optional<double>& out) {
  const json* member = member_of(record, name, index);
  if (member == nullptr || member->is_null()) {
    out.reset();
    return true;
  }
  if (!member->is_number())
    return false;
  out = member->get<double>();
  return true;
}

// Time, latitude and longitude are required; the other members may be null or missing. One member
// of the wrong type rejects the whole fix. The indexes are the positions in the array form, so
// their order is part of the file format.
std::optional<Fix> read_fix(const json& record) {
  if (!is_record(record))
    return std::nullopt;
  Fix fix;
  const json* at = member_of(record, "at_unix_millis", 0);
  const json* latitude = member_of(record, "latitude", 1);
  const json* longitude = member_of(record, "longitude", 2);
  if (at == nullptr || !at->is_number_integer() || latitude == nullptr || !latitude->is_number() ||
      longitude == nullptr || !longitude->is_number())
    return std::nullopt;
  // Values above INT64_MAX would turn negative in the signed field, so they are rejected here
  // instead of converted.
  if (at->is_number_unsigned()) {
    const auto value = at->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    fix.at_unix_millis = static_cast<std::int64_t>(value);
  } else {
    fix.at_unix_millis = at->get<std::int64_t>();
  }
  fix.latitude = latitude->get<double>();
  fix.longitude = longitude->get<double>();
  if (!read_optional(record, "altitude_m", 3, fix.altitude_m) ||
      !read_optional(record, "angle_deg", 4, fix.angle_deg) ||
      !read_optional(record, "speed_kmh", 5, fix.speed_kmh) ||
      !read_optional(record, "position_accuracy_m", 6, fix.position_accuracy_m) ||
      !read_optional(record, "pdop", 7, fix.pdop) || !read_optional(record, "hdop", 8, fix.hdop))
    return std::nullopt;
  return fix;
}

// Removes a single carriage return, so files with CRLF line ends read like those with plain line
// feeds.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Splits at line feeds; a last line without one counts, and no empty line
// follows a final line feed.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(without_cr(text.substr(start)));
      return;
    }
    visit(without_cr(text.substr(start, end - start)));
    start = end + 1;
  }
}

std::string header_line(std::string_view credential_id) {
  std::string line = "{\"credential_id\":";
  base::append_json_string(line, credential_id);
  line += '}';
  return line;
}

std::expected<void, std::string> rewrite(const PositionQueue& queue, const QueueSlot& slot) {
  return write_queue_file(queue, slot.options().write);
}

// Appends one line and a line feed to the existing file and flushes it.
std::expected<void, IoError> append_line(const std::filesystem::path& path, std::string line) {
  line += '\n';
  // There is no O_CREAT, so a missing file is an error and append_and_trim falls back to a full
  // rewrite, which also brings the header line back.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return std::unexpected(IoError::from_errno(errno));
  if (auto written = platform::write_all(fd.get(), line); !written)
    return std::unexpected(written.error());
  if (::fsync(fd.get()) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // release() gives up ownership before the close, so the descriptor is not closed twice and a
  // close error still reaches the caller.
  if (::close(fd.release()) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

// The serialized lines are a cache parallel to the entries: index i in one belongs to index i in
// the other. Different sizes mean the cache is unusable, and queue_file_text then serializes the
// entries afresh. Code that changes entries must change lines alike or clear them.
bool lines_match(const PositionQueue& queue) {
  return queue.lines.size() == queue.entries.size();
}

// Removes the `count` oldest entries (and their lines).
void drop_front(PositionQueue& queue, std::size_t count) {
  // This must be read before the entries are erased, since the sizes differ afterwards. The count
  // must not exceed the number of entries.
  const bool cached = lines_match(queue);
  queue.entries.erase(queue.entries.begin(), queue.entries.begin() + count);
  if (cached)
    queue.lines.erase(queue.lines.begin(), queue.lines.begin() + count);
  else
    queue.lines.clear();
}

// With an unusable cache the new line is not stored, because a lone line would sit at the wrong
// index.
void push_entry(PositionQueue& queue, const Queued& entry, std::string line) {
  const bool cached = lines_match(queue);
  if (!cached)
    queue.lines.clear();
  queue.entries.push_back(entry);
  if (cached)
    queue.lines.push_back(std::move(line));
}

// Relies on entries being in ascending seq order, as it stops at the first larger one. With seqs
// 5, 6, 7 and last_seq 6 it drops two and keeps 7, so fixes queued while the upload ran survive.
void remove_sent(PositionQueue& queue, std::uint64_t last_seq) {
  std::size_t count = 0;
  while (count < queue.entries.size() && queue.entries[count].seq <= last_seq)
    ++count;
  drop_front(queue, count);
}

void keep_newest(PositionQueue& queue) {
  if (queue.entries.size() > 1)
    drop_front(queue, queue.entries.size() - 1);
}

// The file's text: empty when the file is missing. Any other failure moves
// the file aside, with one warning, and reads as empty too.
std::string read_queue_file(const std::filesystem::path& path, const QueueFileOptions& options) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::expected<std::string, IoError> text = std::unexpected(IoError::from_errno(ENOENT));
  if (fd)
    text = platform::read_all(fd.get());
  else
    text = std::unexpected(IoError::from_errno(errno));
  if (text)
    return std::move(*text);
  if (text.error().kind() == IoKind::NotFound)
    return {};
  // The new name is in the same directory, so the rename stays within one file system. It replaces
  // a file set aside earlier.
  const auto aside = path.parent_path() / kUnreadableQueueFileName;
  std::error_code moved;
  std::filesystem::rename(path, aside, moved);
  options.report(EventKind::Warning,
                 "Cannot read the unreported positions: " + text.error().text() +
                     (moved ? std::string() : "; the file is kept as " + aside.string()));
  return {};
}

}  // namespace

std::string write_queued_line(const Queued& entry) {
  const Fix& fix = entry.fix;
  std::string line;
  line.reserve(200);
  line += "{\"seq\":";
  append_integer(line, entry.seq);
  line += ",\"fix\":{\"at_unix_millis\":";
  append_integer(line, fix.at_unix_millis);
  line += ",\"latitude\":";
  append_number(line, fix.latitude);
  line += ",\"longitude\":";
  append_number(line, fix.longitude);
  line += ",\"altitude_m\":";
  append_optional(line, fix.altitude_m);
  line += ",\"angle_deg\":";
  append_optional(line, fix.angle_deg);
  line += ",\"speed_kmh\":";
  append_optional(line, fix.speed_kmh);
  line += ",\"position_accuracy_m\":";
  append_optional(line, fix.position_accuracy_m);
  line += ",\"pdop\":";
  append_optional(line, fix.pdop);
  line += ",\"hdop\":";
  append_optional(line, fix.hdop);
  line += "}}";
  return line;
}

// Blank lines, invalid UTF-8, malformed JSON and wrong member types all give nullopt, which
// read_queue_text skips. A line cut short by an interrupted append therefore costs that entry and
// not the rest of the file.
std::optional<Queued> parse_queued_line(std::string_view line) {
  if (is_blank(line) || !base::is_valid_utf8(line))
    return std::nullopt;
  auto value = base::parse_strict_json(line);
  if (!value || !is_record(*value))
    return std::nullopt;
  const json* seq = member_of(*value, "seq", 0);
  const json* fix = member_of(*value, "fix", 1);
  if (seq == nullptr || !seq->is_number_unsigned() || fix == nullptr)
    return std::nullopt;
  auto read = read_fix(*fix);
  if (!read)
    return std::nullopt;
  return Queued{seq->get<std::uint64_t>(), *read};
}

std::optional<std::string> parse_header_line(std::string_view line) {
  if (!base::is_valid_utf8(line))
    return std::nullopt;
  auto value = base::parse_strict_json(line);
  if (!value || !is_record(*value))
    return std::nullopt;
  const json* id = member_of(*value, "credential_id", 0);
  if (id == nullptr || !id->is_string())
    return std::nullopt;
  return id->get<std::string>();
}

// The first line must name the given credential. If it does not, or cannot be parsed, the
// remaining lines are ignored and the result has no entries, so fixes stored under one credential
// are not loaded for another.
ReadQueue read_queue_text(std::string_view text, std::string_view credential_id) {
  ReadQueue read;
  bool first = true;
  bool header_matches = false;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      const auto header = parse_header_line(line);
      header_matches = header && *header == credential_id;
      return;
    }
    if (!header_matches)
      return;
    if (auto entry = parse_queued_line(line)) {
      // Numbering continues after the last readable entry: if that has seq 41, the next fix gets
      // 42.
      read.next_seq = entry->seq + 1;
      read.entries.push_back(*entry);
    }
  });
  return read;
}

std::string queue_file_text(const PositionQueue& queue) {
  std::string text = header_line(queue.credential_id);
  const bool cached = lines_match(queue);
  std::size_t size = text.size() + 1;
  if (cached)
    for (const std::string& line : queue.lines)
      size += line.size() + 1;
  // The size is exact when the cached lines are used; otherwise 200 bytes per entry is an estimate
  // that only saves reallocations.
  text.reserve(cached ? size : size + queue.entries.size() * 200);
  text += '\n';
  for (std::size_t i = 0; i < queue.entries.size(); ++i) {
    if (cached)
      text += queue.lines[i];
    else
      text += write_queued_line(queue.entries[i]);
    text += '\n';
  }
  return text;
}

std::expected<void, std::string> write_queue_file(const PositionQueue& queue,
                                                  const platform::AtomicWriteOptions& options) {
  const std::string text = queue_file_text(queue);
  auto written = platform::write_file_atomically(
      queue.path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      options);
  if (!written)
    return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> load_queue(const std::filesystem::path& path,
                                            const std::string& credential_id, QueueSlot& slot,
                                            std::uint64_t generation) {
  const std::lock_guard hold(slot.mutex());
  // A load of a run that has ended leaves the slot and the file alone.
  if (generation != slot.current_generation())
    return {};
  const std::string text = read_queue_file(path, slot.options());
  ReadQueue read = read_queue_text(text, credential_id);
  // Over the limit the oldest entries go, since the newest are at the end.
  if (read.entries.size() > kQueueLimit)
    read.entries.erase(read.entries.begin(), read.entries.end() - kQueueLimit);
  std::deque<std::string> lines;
  for (const Queued& entry : read.entries)
    lines.push_back(write_queued_line(entry));
  // The lines are serialized again from the parsed entries instead of kept as read, so the rewrite
  // below also turns array-form records into object form and leaves skipped lines out of the file.
  // The queue stays in the slot even if that rewrite fails.
  slot.queue() = PositionQueue{path,  credential_id, std::move(read.entries), read.next_seq,
                               false, generation,    std::move(lines)};
  return rewrite(*slot.queue(), slot);
}

// The outer error, NoQueue, means there is no queue for this generation; the inner one carries the
// text of a failed write. On a failed write the fix is still in memory, and a later rewrite can
// store it.
QueueWrite append_and_trim(const Fix& fix, QueueSlot& slot, std::uint64_t generation) {
  const std::lock_guard hold(slot.mutex());
  PositionQueue* queue = slot.queue_of(generation);
  if (queue == nullptr)
    return std::unexpected(NoQueue{});
  const Queued entry{queue->next_seq++, fix};
  // After an unassigned or refused upload only the latest fix is held, so the earlier ones make
  // way for this one. Entries leave the file too, which is why this path rewrites instead of
  // appending.
  if (queue->refused) {
    queue->entries.clear();
    queue->lines.clear();
  }
  std::string line = write_queued_line(entry);
  push_entry(*queue, entry, line);
  if (queue->refused)
    return rewrite(*queue, slot);
  if (queue->entries.size() > kQueueLimit) {
    drop_front(*queue, queue->entries.size() - kQueueLimit);
    return rewrite(*queue, slot);
  }
  // Appending is the usual path and avoids writing the whole queue for each fix. If it fails,
  // perhaps halfway through the line, the rewrite replaces the file with the full text from
  // memory.
  if (append_line(queue->path, std::move(line)))
    return std::expected<void, std::string>{};
  return rewrite(*queue, slot);
}

// The batch is a copy of the oldest entries, which stay queued until settle_upload is called with
// the last seq sent. A failed upload thus loses nothing, and the next call returns the same
// entries, unless they have been trimmed or dropped meanwhile.
std::expected<std::expected<UploadBatch, std::string>, NoQueue> take_upload_batch(
    QueueSlot& slot, std::uint64_t generation, std::int64_t now_millis) {
  const std::lock_guard hold(slot.mutex());
  PositionQueue* queue = slot.queue_of(generation);
  if (queue == nullptr)
    return std::unexpected(NoQueue{});
  // The sum is capped at INT64_MAX, because signed overflow would be undefined.
  const std::int64_t latest =
      now_millis > INT64_MAX - kAheadOfClockMillis ? INT64_MAX : now_millis + kAheadOfClockMillis;
  UploadBatch batch;
  const auto ahead = [&](const Queued& entry) { return entry.fix.at_unix_millis > latest; };
  batch.dropped =
      static_cast<std::size_t>(std::count_if(queue->entries.begin(), queue->entries.end(), ahead));
  if (batch.dropped > 0) {
    const bool cached = lines_match(*queue);
    std::deque<Queued> kept;
    std::deque<std::string> kept_lines;
    for (std::size_t i = 0; i < queue->entries.size(); ++i) {
      // Fixes dated too far ahead of the clock are left out, and their cached lines with them, so
      // both deques keep the same indexes.
      if (ahead(queue->entries[i]))
        continue;
      kept.push_back(queue->entries[i]);
      if (cached)
        kept_lines.push_back(std::move(queue->lines[i]));
    }
    queue->entries = std::move(kept);
    queue->lines = std::move(kept_lines);
  }
  if (batch.dropped > 0) {
    // The reduced queue is stored before the batch is handed out. If that fails the caller gets
    // the error and no batch, though the dropped entries are already gone from memory.
    if (auto written = rewrite(*queue, slot); !written)
      return std::expected<UploadBatch, std::string>(std::unexpect, written.error());
  }
  const std::size_t count = std::min(queue->entries.size(), kBatchLimit);
  batch.entries.assign(queue->entries.begin(), queue->entries.begin() + count);
  return batch;
}

// Applies the judged outcome to the queue. The last_seq must come from the batch that was sent, as
// entries up to it count as delivered or given up.
QueueWrite settle_upload(QueueSlot& slot, std::uint64_t generation, std::uint64_t last_seq,
                         UploadOutcome outcome) {
  const std::lock_guard hold(slot.mutex());
  PositionQueue* queue = slot.queue_of(generation);
  if (queue == nullptr)
    return std::unexpected(NoQueue{});
  switch (outcome) {
    case UploadOutcome::Accepted:
      remove_sent(*queue, last_seq);
      queue->refused = false;
      break;
    // The sent entries go, and of those queued since then only the newest stays.
    case UploadOutcome::Unassigned:
      remove_sent(*queue, last_seq);
      keep_newest(*queue);
      queue->refused = true;
      break;
    // Nothing was taken by the other side, so last_seq is not used: the newest entry is kept even
    // if it was part of the batch.
    case UploadOutcome::Refused:
      keep_newest(*queue);
      queue->refused = true;
      break;
    // The batch itself was rejected, so sending it again would not help. The refused flag keeps
    // its value.
    case UploadOutcome::Invalid:
      remove_sent(*queue, last_seq);
      break;
    // Neither memory nor file changed, so no rewrite is needed.
    case UploadOutcome::Failed:
      return std::expected<void, std::string>{};
  }
  return rewrite(*queue, slot);
}

// Moves the queue out and leaves the slot empty, after which queue_of returns null until another
// load. The file is not touched.
std::optional<PositionQueue> take_queue(QueueSlot& slot) {
  const std::lock_guard hold(slot.mutex());
  return std::exchange(slot.queue(), std::nullopt);
}

// A file that is already missing counts as discarded.
std::expected<void, std::string> discard_queue_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT)
    return {};
  return std::unexpected(IoError::from_errno(errno).text());
}

}  // namespace quorbel::service
