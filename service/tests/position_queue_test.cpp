/*
 * Checks how unsent positions are held in a line-per-entry JSON file and in memory at once, and
 * how the two are kept in step. The plain tests pin the text of one entry and of the header. The
 * fixture tests put a file in a temporary folder, load it into a slot under generation 1, and then
 * append, take batches and settle uploads through that slot. After a step they compare the
 * sequence numbers in memory with those read back from the file. A step needs a loaded queue and
 * the slot's current generation, or it finds nothing to work on.
 */
#include "quorbel/service/position_queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

using quorbel::testing::read_text;
using quorbel::testing::TempFolder;
using quorbel::testing::write_text;

Fix fix_at(std::int64_t at, double latitude = 59.9, double longitude = 10.7) {
  Fix fix;
  fix.at_unix_millis = at;
  fix.latitude = latitude;
  fix.longitude = longitude;
  return fix;
}

// Gives the line without its newline, so that a test can choose the ending itself, such as "\r\n"
// or none at all.
std::string entry_line(std::uint64_t seq, std::int64_t at = 1000) {
  return write_queued_line(Queued{seq, fix_at(at)});
}

// The slot starts at generation 1, the number that load() and nearly every step below pass along.
struct QueueTest : ::testing::Test {
  QueueTest() : slot(options()) { slot.set_current_generation(1); }

  // Runs while the fixture is still being built. It only captures this and touches no member until
  // something is reported. The lock is there because reports and the test share the events list.
  QueueFileOptions options() {
    QueueFileOptions made;
    made.report = [this](EventKind, std::string_view text) {
      const std::lock_guard hold(mutex);
      events.emplace_back(text);
    };
    return made;
  }

  std::expected<void, std::string> load(const std::string& credential = "cred-1") {
    return load_queue(path, credential, slot, 1);
  }
  // Needs a filled slot, since the queue is reached through an optional that is empty before the
  // first load and after take_queue.
  std::vector<std::uint64_t> seqs() {
    std::vector<std::uint64_t> out;
    for (const auto& entry : slot.queue()->entries)
      out.push_back(entry.seq);
    return out;
  }
  // Parses the file again from disk, so it shows what a restart would find, whatever the memory
  // holds.
  std::vector<std::uint64_t> file_seqs() {
    const auto read = read_queue_text(read_text(path), "cred-1");
    std::vector<std::uint64_t> out;
    for (const auto& entry : read.entries)
      out.push_back(entry.seq);
    return out;
  }
  // The file holds exactly the queue in memory, formatted afresh.
  void expect_file_is_memory() {
    // Works on a copy with its held lines cleared, which forces the text to be built from the
    // entries. A held line that no longer matches its entry then shows up as a difference from the
    // file.
    PositionQueue copy = *slot.queue();
    copy.lines.clear();
    EXPECT_EQ(read_text(path), queue_file_text(copy));
  }
  // Both ends are included: fill(0, 2499) writes 2500 entries, each dated 1000 ms.
  void fill(std::uint64_t from, std::uint64_t to) {
    std::string text = "{\"credential_id\":\"cred-1\"}\n";
    for (std::uint64_t seq = from; seq <= to; ++seq)
      text += entry_line(seq) + "\n";
    write_text(path, text);
  }

  TempFolder folder;
  std::filesystem::path path = folder.path() / "gps-queue.jsonl";
  std::mutex mutex;
  std::vector<std::string> events;
  // Stays the last member: its options point back at mutex and events, which must exist before the
  // slot is built and outlive it.
  QueueSlot slot;
};

TEST(QueueLines, AnEntryIsWrittenCompactInDeclarationOrderWithNulls) {
  Fix fix = fix_at(1700000000123, 59.5, -10.25);
  fix.speed_kmh = 36.0;
  // JSON has no infinity, so the value is written as null, just like a reading that was never set.
  fix.pdop = std::numeric_limits<double>::infinity();
  fix.hdop = 0.1;
  EXPECT_EQ(write_queued_line(Queued{7, fix}),
            R"({"seq":7,"fix":{"at_unix_millis":1700000000123,"latitude":59.5,"longitude":-10.25,)"
            R"("altitude_m":null,"angle_deg":null,"speed_kmh":36,"position_accuracy_m":null,)"
            R"("pdop":null,"hdop":0.1}})");
}

TEST(QueueLines, FloatsReadBackExactly) {
  // The sum 0.1 + 0.2 is 0.30000000000000004, one of the doubles that need 17 significant digits,
  // so a writer that rounds would fail here.
  Fix fix = fix_at(-5, 0.1 + 0.2, 1e-300);
  fix.altitude_m = -0.0;
  fix.angle_deg = 359.99999999999994;
  const auto read = parse_queued_line(write_queued_line(Queued{1, fix}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fix, fix);
}

TEST(QueueLines, TheReaderTable) {
  struct Case {
    const char* line;
    bool valid;
  };
  // Objects may carry unknown members and may be written as arrays by position, with trailing
  // optional values left off. A known member that is repeated, missing or of the wrong type spoils
  // the line, as does text after the value. The last row has a byte that is not UTF-8 inside an
  // unknown member, and that is enough to refuse it.
  const Case cases[] = {
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}})", true},
      {R"(  {"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}}  )", true},
      {R"([1,[5,1.5,2.5,null,90]])", true},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2,"extra":"x"},"more":1})",
       true},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}} x)", false},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}}{})", false},
      {R"({"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1,"seq":2,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":null,"longitude":2}})", false},
      {R"({"seq":-1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1.5,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1,"fix":{"at_unix_millis":5.5,"latitude":1,"longitude":2}})", false},
      {R"({"seq":1,"fix":{"at_unix_millis":5,"latitude":1,"longitude":2,"pdop":"1"}})", false},
      {R"({"seq":1,"fix":[5,1]})", false},
      {"", false},
      {"   ", false},
      {"{\"seq\":1,\"fix\":{\"at_unix_millis\":5,\"latitude\":1,\"longitude\":2,\"x\":\"\xff\"}}",
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_queued_line(c.line).has_value(), c.valid) << c.line;
}

TEST(QueueLines, TheHeaderTable) {
  EXPECT_EQ(parse_header_line(R"({"credential_id":"a"})"), "a");
  EXPECT_EQ(parse_header_line(R"( ["a"] )"), "a");
  EXPECT_EQ(parse_header_line(R"({"credential_id":"a","other":1})"), "a");
  // A repeated member is refused even when both values agree.
  EXPECT_EQ(parse_header_line(R"({"credential_id":"a","credential_id":"a"})"), std::nullopt);
  EXPECT_EQ(parse_header_line(R"({"credential_id":1})"), std::nullopt);
  EXPECT_EQ(parse_header_line(R"({})"), std::nullopt);
  EXPECT_EQ(parse_header_line(R"({"credential_id":"a"} {})"), std::nullopt);
}

TEST_F(QueueTest, WithoutAFileTheLoadWritesTheHeaderAlone) {
  ASSERT_TRUE(load());
  EXPECT_EQ(read_text(path), "{\"credential_id\":\"cred-1\"}\n");
  // An empty queue numbers its first entry 0. The missing file is an ordinary start and gives no
  // event.
  EXPECT_EQ(slot.queue()->next_seq, 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(QueueTest, AForeignHeaderDiscardsTheEntries) {
  write_text(path, "{\"credential_id\":\"cred-0\"}\n" + entry_line(3) + "\n");
  ASSERT_TRUE(load());
  EXPECT_EQ(read_text(path), "{\"credential_id\":\"cred-1\"}\n");
  EXPECT_TRUE(slot.queue()->entries.empty());
  // Numbering restarts too: entry 3 of the other credential would otherwise have led to 4.
  EXPECT_EQ(slot.queue()->next_seq, 0u);
}

TEST_F(QueueTest, NineThousandEntriesAreTrimmedToTheNewest8640) {
  fill(0, 8999);
  ASSERT_TRUE(load());
  EXPECT_EQ(slot.queue()->entries.size(), 8640u);
  // 9000 entries less the 8640 kept leaves 360 to drop from the front, numbers 0 to 359. The next
  // number still follows the last entry, 8999.
  EXPECT_EQ(slot.queue()->entries.front().seq, 360u);
  EXPECT_EQ(slot.queue()->next_seq, 9000u);
  EXPECT_EQ(file_seqs().size(), 8640u);
}

TEST_F(QueueTest, FileOrderCountsAndCrlfBlankAndBadLinesAreHandled) {
  // Only entries 5 and 3 are whole. The line with trailing text is dropped along with its number
  // 9, and the final line counts although no newline ends it.
  write_text(path, "{\"credential_id\":\"cred-1\"}\r\n" + entry_line(5) + "\r\n\n   \n" +
                       "garbage\n" + entry_line(9) + " trailing\n" + "[3,[1,2,3]]");
  ASSERT_TRUE(load());
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{5, 3}));
  // The next number follows the last entry in file order, 3 + 1, and not the highest one, 5 + 1.
  EXPECT_EQ(slot.queue()->next_seq, 4u);
  EXPECT_EQ(file_seqs(), (std::vector<std::uint64_t>{5, 3}));
  EXPECT_EQ(read_text(path).find('\r'), std::string::npos);
}

TEST_F(QueueTest, OneBadByteCostsOneLine) {
  std::string bad = entry_line(2);
  // Two characters from the end is just before the closing "}}", so the extra member lands inside
  // the fix. The byte 0xC3 opens a two-byte UTF-8 sequence that the quote after it cannot finish.
  bad.insert(bad.size() - 2, ",\"x\":\"\xc3\"");
  write_text(path, "{\"credential_id\":\"cred-1\"}\n" + entry_line(1) + "\n" + bad + "\n" +
                       entry_line(3) + "\n");
  ASSERT_TRUE(load());
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(QueueTest, AnUnreadableFileIsMovedAsideWithOneWarning) {
  std::filesystem::create_directory(path);  // reading a folder fails with EISDIR
  ASSERT_TRUE(load());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with("Cannot read the unreported positions: ")) << events[0];
  // Still a folder under the new name, so it was moved and not deleted, which frees the old path
  // for a fresh file.
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "gps-queue.unreadable"));
  EXPECT_EQ(read_text(path), "{\"credential_id\":\"cred-1\"}\n");
}

TEST_F(QueueTest, AppendsAddOneLineAndTheFileIsRewrittenWhenItWasDeleted) {
  ASSERT_TRUE(load());
  // value() opens the outer result, which is empty when the run has ended. What is inside tells
  // whether the step itself succeeded.
  ASSERT_TRUE(append_and_trim(fix_at(1), slot, 1).value());
  ASSERT_TRUE(append_and_trim(fix_at(2), slot, 1).value());
  EXPECT_EQ(read_text(path), "{\"credential_id\":\"cred-1\"}\n" +
                                 write_queued_line({0, fix_at(1)}) + "\n" +
                                 write_queued_line({1, fix_at(2)}) + "\n");
  std::filesystem::remove(path);
  ASSERT_TRUE(append_and_trim(fix_at(3), slot, 1).value());
  // All three entries are back, so the file was rebuilt from memory and not started again with the
  // new line alone.
  EXPECT_EQ(file_seqs(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(QueueTest, The8641stAppendTrimsAndRewrites) {
  // Numbers 0 to 8638 make 8639 entries, one short of the limit.
  fill(0, 8638);
  ASSERT_TRUE(load());
  // An append writes into the same file and keeps its inode, while a rewrite puts a new file in
  // its place. The first reading comes after the load, which may write the file as well.
  const auto inode = [&] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();
  ASSERT_TRUE(append_and_trim(fix_at(1), slot, 1).value());  // the 8640th only appends
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(slot.queue()->entries.size(), 8640u);
  ASSERT_TRUE(append_and_trim(fix_at(1), slot, 1).value());
  EXPECT_NE(inode(), before);
  EXPECT_EQ(slot.queue()->entries.front().seq, 1u);
  EXPECT_EQ(file_seqs().size(), 8640u);
}

TEST_F(QueueTest, BatchesDropEntriesAheadOfTheClockAndTakeTheOldest1000) {
  fill(0, 2499);
  ASSERT_TRUE(load());
  // Puts the entries, dated 1000, exactly at the allowed lead over the clock. One millisecond less
  // on the clock puts them past it.
  const std::int64_t now = 1000 - kAheadOfClockMillis;
  auto batch = take_upload_batch(slot, 1, now).value().value();
  EXPECT_EQ(batch.dropped, 0u);  // exactly 240000 ms ahead stays
  ASSERT_EQ(batch.entries.size(), 1000u);
  EXPECT_EQ(batch.entries.front().seq, 0u);
  EXPECT_EQ(batch.entries.back().seq, 999u);
  // Taking a batch removes nothing by itself. Settling up to 499 drops 500 entries, although the
  // batch reached 999, and leaves 500 to 2499.
  ASSERT_TRUE(settle_upload(slot, 1, 499, UploadOutcome::Invalid).value());
  // One entry dated ahead among the others.
  slot.queue()->entries[3].fix.at_unix_millis = now + kAheadOfClockMillis + 1;
  // The text held for the changed entry still shows its old time, so it is cleared and the file is
  // written from the entries.
  slot.queue()->lines.clear();
  ASSERT_TRUE(write_queue_file(*slot.queue()));
  ASSERT_TRUE(load());  // every line held in memory again
  // Makes 2001 entries. The next batch drops the one dated ahead, and the 2000 left are what the
  // last batch drops.
  ASSERT_TRUE(append_and_trim(fix_at(1000), slot, 1).value());
  ASSERT_EQ(slot.queue()->lines.size(), slot.queue()->entries.size());
  batch = take_upload_batch(slot, 1, now).value().value();
  EXPECT_EQ(batch.dropped, 1u);
  expect_file_is_memory();
  batch = take_upload_batch(slot, 1, now - 1).value().value();
  EXPECT_EQ(batch.dropped, 2000u);
  EXPECT_TRUE(batch.entries.empty());
  EXPECT_TRUE(file_seqs().empty());
}

TEST_F(QueueTest, TheSettleTable) {
  struct Case {
    UploadOutcome outcome;
    bool refused_before;
    std::vector<std::uint64_t> left;
    bool refused_after;
  };
  // Each row starts from 40 to 45 and settles up to 41. Accepted and Invalid drop what was sent,
  // but only Accepted clears the refusal. Unassigned and Refused keep just the newest entry, and
  // Failed keeps them all.
  const Case cases[] = {
      {UploadOutcome::Accepted, true, {42, 43, 44, 45}, false},
      {UploadOutcome::Unassigned, false, {45}, true},
      {UploadOutcome::Refused, false, {45}, true},
      {UploadOutcome::Invalid, true, {42, 43, 44, 45}, true},
      {UploadOutcome::Invalid, false, {42, 43, 44, 45}, false},
      {UploadOutcome::Failed, false, {40, 41, 42, 43, 44, 45}, false},
  };
  for (const Case& c : cases) {
    fill(40, 45);
    ASSERT_TRUE(load());
    slot.queue()->refused = c.refused_before;
    ASSERT_TRUE(settle_upload(slot, 1, 41, c.outcome).value());
    EXPECT_EQ(seqs(), c.left) << static_cast<int>(c.outcome);
    EXPECT_EQ(slot.queue()->refused, c.refused_after) << static_cast<int>(c.outcome);
    // An append after the settling shows whether the held lines were cut together with the
    // entries.
    ASSERT_TRUE(append_and_trim(fix_at(9), slot, 1).value());
    expect_file_is_memory();
  }
}

TEST_F(QueueTest, UnassignedWithNothingLeftEmptiesTheQueue) {
  fill(40, 41);
  ASSERT_TRUE(load());
  // The newest entry is kept only if it comes after the settled number. Here 41 is itself the last
  // one sent, so nothing stays.
  ASSERT_TRUE(settle_upload(slot, 1, 41, UploadOutcome::Unassigned).value());
  EXPECT_TRUE(seqs().empty());
}

TEST_F(QueueTest, WhileRefusedAnAppendLeavesOnlyTheNewEntry) {
  fill(40, 45);
  ASSERT_TRUE(load());
  ASSERT_TRUE(settle_upload(slot, 1, 41, UploadOutcome::Refused).value());
  ASSERT_TRUE(append_and_trim(fix_at(7), slot, 1).value());
  // Settling left 45, and the append replaces it while taking the next number, so numbering goes
  // on although the queue was cut.
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{46}));
  EXPECT_EQ(read_text(path),
            "{\"credential_id\":\"cred-1\"}\n" + write_queued_line({46, fix_at(7)}) + "\n");
}

TEST_F(QueueTest, StepsOfAnEndedRunFindNoQueue) {
  fill(0, 2);
  ASSERT_TRUE(load());
  // The queue is still in the slot, so the three steps below come back empty because of their
  // generation alone.
  slot.set_current_generation(2);
  EXPECT_FALSE(append_and_trim(fix_at(1), slot, 1).has_value());
  EXPECT_FALSE(take_upload_batch(slot, 1, 0).has_value());
  EXPECT_FALSE(settle_upload(slot, 1, 2, UploadOutcome::Accepted).has_value());
  // A late load of the ended run neither fills the slot nor writes the file.
  take_queue(slot);
  std::filesystem::remove(path);
  // Succeeds without doing anything, so a run that ended during its load has no error to report.
  ASSERT_TRUE(load_queue(path, "cred-1", slot, 1));
  EXPECT_FALSE(slot.queue().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(QueueTest, AFailedRewriteIsGivenAndTheMemoryKeepsTheChange) {
  QueueFileOptions failing = options();
  // The write fails at its flush step with ENOSPC, which is error 28 on Linux. The fixture's own
  // slot has no such fault, hence a second one.
  failing.write.seams.fault = platform::WriteFault{platform::WriteStep::Flush, ENOSPC};
  QueueSlot faulty(failing);
  faulty.set_current_generation(1);
  const auto loaded = load_queue(path, "cred-1", faulty, 1);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("(os error 28)"), std::string::npos) << loaded.error();
  EXPECT_TRUE(faulty.queue().has_value());
}

TEST_F(QueueTest, DiscardingAMissingFileSucceeds) {
  EXPECT_TRUE(discard_queue_file(path));
  write_text(path, "x");
  EXPECT_TRUE(discard_queue_file(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // A folder with something in it cannot be removed as a single file, which gives a failure other
  // than "not there".
  std::filesystem::create_directories(path / "inside");
  EXPECT_FALSE(discard_queue_file(path));
}

}  // namespace
}  // namespace quorbel::service
