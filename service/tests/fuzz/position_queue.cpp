// The position queue file's reader: the entries read from any text are
// written again as the file and read back the same, with the same next
// number; a file naming another credential holds nothing; each entry's own
// line reads back as the entry.
#include "quorbel/service/position_queue.hpp"

#include <string>

#include "quorbel/testing/fuzz_check.hpp"

using quorbel::testing::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorbel::testing::fuzz_text(data, size);
  const auto read = quorbel::service::read_queue_text(text, "cred-1");
  if (read.entries.empty())
    fuzz_check(read.next_seq == 0, "a next number without entries");
  else
    fuzz_check(read.next_seq == read.entries.back().seq + 1, "the next number does not follow");
  for (const auto& entry : read.entries) {
    const auto back =
        quorbel::service::parse_queued_line(quorbel::service::write_queued_line(entry));
    fuzz_check(back.has_value() && *back == entry, "an entry's line reads back otherwise");
  }

  quorbel::service::PositionQueue queue;
  queue.credential_id = "cred-1";
  queue.entries = read.entries;
  queue.next_seq = read.next_seq;
  const std::string file = quorbel::service::queue_file_text(queue);
  const auto again = quorbel::service::read_queue_text(file, "cred-1");
  fuzz_check(again.entries == read.entries, "the file written reads back with other entries");
  fuzz_check(again.next_seq == read.next_seq, "the file written reads back with another number");
  fuzz_check(quorbel::service::read_queue_text(file, "cred-2").entries.empty(),
             "a file of another credential was read");
  return 0;
}
