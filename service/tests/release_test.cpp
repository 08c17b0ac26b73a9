// Versions, the manifest, rollout buckets, the release choice, the retry rule,
// the dry run's lines and the desktop-program check.
#include "quorbel/service/release.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT because ASSERT can only leave a function that returns void. After a failure the test
// goes on with an empty version.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

TEST(Version, ParsesAndPrints) {
  // Missing parts count as zero, leading zeros vanish, and a fourth part is shown only when it is
  // not zero. Spaces around the text are cut, including the no-break space, bytes C2 A0. That
  // literal is split in two because the 3 would otherwise be read as part of the hex escape.
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"2.5", "2.5.0"},
      {" 1.2 ", "1.2.0"},
      {"01.002", "1.2.0"},
      {"1.2.0.7", "1.2.0.7"},
      {"4294967295", "4294967295.0.0"},
      {"\xc2\xa0"
       "3\t",
       "3.0.0"},
      {"1.2.3.0", "1.2.3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_text(v(c.text)), c.shown) << c.text;
}

TEST(Version, RefusesWhatIsNoVersion) {
  // A part is made of digits alone and must fit 32 bits, so 4294967296 is one too many. There may
  // be at most four parts, none of them empty.
  for (std::string_view text : {"", "1..2", "1.2.", ".1", "1.2.3.4.5", "1.2a", "+1.2", "-1",
                                "1.4294967296", "1 .2", "v1"}) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "invalid version " + std::string(text));
  }
}

TEST(Version, ComparesThreePartsOnly) {
  EXPECT_EQ(compare_versions(v("1.2.3.1"), v("1.2.3.9")), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions(v("1.2.4"), v("1.2.3.9")), std::strong_ordering::greater);
  // Parts compare as numbers: 10 is above 9, although "1.10" sorts before "1.9" as text.
  EXPECT_EQ(compare_versions(v("1.10"), v("1.9")), std::strong_ordering::greater);
  EXPECT_EQ(compare_versions(v("0.9.9"), v("1")), std::strong_ordering::less);
}

TEST(RetryWait, DoublesFrom600To604800) {
  // The wait is 600 s doubled for each attempt after the first, and a count of 0 is treated like
  // 1. Attempt 10 gives 307200 s, and attempt 11 would give 614400 s, so it is cut to 604800 s, or
  // seven days. The high counts make sure the doubling does not overflow before the cut.
  const std::pair<std::uint32_t, std::uint64_t> table[] = {
      {0, 600},     {1, 600},     {2, 1200},    {3, 2400},           {4, 4800},    {5, 9600},
      {6, 19200},   {7, 38400},   {8, 76800},   {9, 153600},         {10, 307200}, {11, 604800},
      {12, 604800}, {21, 604800}, {22, 604800}, {UINT32_MAX, 604800}};
  for (const auto& [count, wait] : table)
    EXPECT_EQ(retry_wait(count), wait) << count;
}

TEST(RetryRule, WaitsOnlyForTheSameVersionAndNeverForTheFuture) {
  const std::uint64_t now = 1'800'000'000;
  // Three attempts mean a wait of 2400 s. After 2000 s the retry is still pending, and after 2500
  // s it is due. Another version, or no attempt at all, has nothing to wait for.
  const Attempt three{"1.4.2", now - 2000, 3};
  EXPECT_TRUE(retry_pending(three, "1.4.2", now));
  EXPECT_FALSE(retry_pending(Attempt{"1.4.2", now - 2500, 3}, "1.4.2", now));
  EXPECT_FALSE(retry_pending(three, "1.4.3", now));
  EXPECT_FALSE(retry_pending(std::nullopt, "1.4.2", now));
  // Dated after the present: the clock went back, the wait counts as over.
  EXPECT_FALSE(retry_pending(Attempt{"1.4.2", now + 60, 1}, "1.4.2", now));

  // The same version counts on from 3 to 4, while a different one starts again at 1. Both take the
  // present as their time.
  EXPECT_EQ(next_attempt(Attempt{"1.4.2", now - 2500, 3}, "1.4.2", now),
            (Attempt{"1.4.2", now, 4}));
  EXPECT_EQ(next_attempt(Attempt{"1.4.1", now - 10, 7}, "1.4.2", now), (Attempt{"1.4.2", now, 1}));
  EXPECT_EQ(next_attempt(std::nullopt, "1.4.2", now), (Attempt{"1.4.2", now, 1}));
  // The count stays at its maximum. Wrapping round to 0 would bring the wait down from seven days
  // to 600 s.
  EXPECT_EQ(next_attempt(Attempt{"1.4.2", 0, UINT32_MAX}, "1.4.2", now).count, UINT32_MAX);
}

TEST(RolloutBucket, IsTheDigestsFirstEightBytesModulo100) {
  // Fixed results for fixed inputs: a change of hash, byte order or modulus would move machines to
  // other buckets, and so in or out of a rollout already under way.
  EXPECT_EQ(rollout_bucket(std::string(32, '0')), 28u);
  EXPECT_EQ(rollout_bucket("2f939c04dae783afc68fc40d296c432b"), 74u);
  EXPECT_EQ(rollout_bucket(std::string(32, 'f')), 48u);
}

// The address is derived from the version when none is given. The version is copied and not moved
// into the first field, because the address after it is still built from it.
Release release(std::string version, std::uint8_t percent, std::vector<std::string> tenants = {},
                std::string url = "") {
  return Release{version, url.empty() ? "https://example.test/" + version : url, "00",
                 std::move(tenants), percent};
}

TEST(ChooseRelease, TakesTheHighestEligibleNewerRelease) {
  const Version installed = v("1.2.0.5");
  const struct {
    const char* name;
    std::vector<Release> releases;
    unsigned bucket;
    std::optional<std::string> tenant;
    // Left empty when no release may be chosen.
    std::optional<std::string> chosen_url;
  } cases[] = {
      {"fourth part is no update", {release("1.2.0.9", 100)}, 50, {}, {}},
      {"newer for all", {release("1.3", 100)}, 99, {}, "https://example.test/1.3"},
      {"bucket below percent", {release("1.3", 29)}, 28, {}, "https://example.test/1.3"},
      {"bucket not below percent", {release("1.3", 28)}, 28, {}, {}},
      {"percent above 100", {release("1.3", 255)}, 99, {}, "https://example.test/1.3"},
      {"listed tenant", {release("1.3", 0, {"t-1"})}, 0, "t-1", "https://example.test/1.3"},
      {"tenant compared exactly", {release("1.3", 0, {"T-1"})}, 0, "t-1", {}},
      {"no tenant, percent 0", {release("1.3", 0, {"t-1"})}, 0, {}, {}},
      {"last of equals wins",
       {release("2.1", 100, {}, "https://a"), release("2.1.0.3", 100, {}, "https://b")},
       5,
       {},
       "https://b"},
      {"higher first stays",
       {release("2.2", 100, {}, "https://a"), release("2.1", 100, {}, "https://b")},
       5,
       {},
       "https://a"},
      {"invalid version skipped",
       {release("2.x", 100, {}, "https://a"), release("1.5", 100, {}, "https://b")},
       5,
       {},
       "https://b"},
      {"ineligible higher ignored",
       {release("9.0", 1, {}, "https://a"), release("1.5", 100, {}, "https://b")},
       5,
       {},
       "https://b"},
      {"nothing eligible", {}, 5, {}, {}},
  };
  for (const auto& c : cases) {
    auto chosen = choose_release(Manifest{c.releases}, c.bucket, c.tenant, installed);
    // Stops the test when only one side has a value, which keeps the dereference of chosen_url
    // below valid.
    ASSERT_EQ(chosen.has_value(), c.chosen_url.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->release.url, *c.chosen_url) << c.name;
    }
  }
}

TEST(DryRun, PrintsTheDecision) {
  EXPECT_EQ(dry_run_text(v("1.2"), std::nullopt, 28, std::nullopt),
            "Installed 1.2.0, tenant unknown, bucket 28\nUp to date\n");
  // The choice carries the release together with its parsed version, and the printed number comes
  // out in normal form: 1.2 is shown as 1.2.0, while a fourth part other than zero stays.
  const Choice choice{release("2.1.0.3", 100, {}, "https://b/p.msi"), v("2.1.0.3")};
  EXPECT_EQ(dry_run_text(v("1.2"), "t-1", 7, choice),
            "Installed 1.2.0, tenant t-1, bucket 7\nWould install 2.1.0.3 from https://b/p.msi\n");
}

TEST(Manifest, ReadsReleasesStrictly) {
  // Order and unknown members do not matter, not even an unknown one that is null.
  auto read = parse_manifest(
      R"({"other":1,"releases":[{"sha256":"ab","url":"https://u","version":"1.2","x":null},
          {"version":"2","url":"u","sha256":"cd","tenants":["a","b"],"percent":255}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->releases.size(), 2u);
  // Without percent and tenants a release is meant for nobody: no bucket is below 0 and no tenant
  // is listed.
  EXPECT_EQ(read->releases[0].percent, 0);
  EXPECT_TRUE(read->releases[0].tenants.empty());
  EXPECT_EQ(read->releases[1].tenants, (std::vector<std::string>{"a", "b"}));
  // The top of the 8-bit range is accepted although it is above 100, while 256 in the list below
  // is refused.
  EXPECT_EQ(read->releases[1].percent, 255);

  // Each text breaks one rule: a wrong outer shape, a missing or repeated member, a wrong type, a
  // percent out of range, text after the end, or an end that is cut off. A null tenants is refused
  // too, so leaving it out is the only way to say none.
  for (std::string_view bad : {
           R"({})",
           R"({"releases":{}})",
           R"([])",
           R"(null)",
           R"({"releases":[{"version":"1","url":"u"}]})",
           R"({"releases":[{"version":"1","url":"u","sha256":"a","percent":256}]})",
           R"({"releases":[{"version":"1","url":"u","sha256":"a","percent":-1}]})",
           R"({"releases":[{"version":"1","url":"u","sha256":"a","percent":1.5}]})",
           R"({"releases":[{"version":"1","url":"u","sha256":"a","tenants":[1]}]})",
           R"({"releases":[{"version":"1","url":"u","sha256":"a","tenants":null}]})",
           R"({"releases":[{"version":1,"url":"u","sha256":"a"}]})",
           R"({"releases":[],"releases":[]})",
           R"({"releases":[{"version":"1","version":"2","url":"u","sha256":"a"}]})",
           R"({"releases":[]} x)",
           R"({"releases":[)",
       })
    EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(Manifest, ReadsAFileWithOrWithoutByteOrderMark) {
  testing::TempFolder folder;
  const fs::path plain = folder.path() / "plain.json";
  const fs::path marked = folder.path() / "marked.json";
  const std::string text = R"({"releases":[{"version":"1.3","url":"u","sha256":"a"}]})";
  std::ofstream(plain) << text;
  std::ofstream(marked) << "\xef\xbb\xbf" << text;
  for (const auto& path : {plain, marked}) {
    auto read = fetch_manifest(path.string(), {});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->releases.size(), 1u);
  }

  // Only one byte order mark is removed. The second stays in the text, which is then no JSON.
  const fs::path twice = folder.path() / "twice.json";
  std::ofstream(twice) << "\xef\xbb\xbf\xef\xbb\xbf" << text;
  EXPECT_FALSE(fetch_manifest(twice.string(), {}));

  // Longer than 1 MiB: only the limit is read, which no longer parses.
  const fs::path large = folder.path() / "large.json";
  // Spaces are valid between JSON tokens, so the whole file would parse. The 13 characters before
  // the spaces push the closing "]}" past the limit, and what is read ends inside the array.
  std::ofstream(large) << R"({"releases":[)" << std::string(kManifestLimit, ' ') << "]}";
  auto too_large = fetch_manifest(large.string(), {});
  ASSERT_FALSE(too_large);
  EXPECT_TRUE(too_large.error().starts_with("cannot read the manifest " + large.string() + ": "));

  // An empty address gets the same error as a missing file, which leaves a gap before the colon
  // where the path would stand.
  auto empty = fetch_manifest("", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot read the manifest : No such file or directory (os error 2)");
  auto missing = fetch_manifest((folder.path() / "none.json").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read the manifest " + (folder.path() / "none.json").string() +
                                 ": No such file or directory (os error 2)");
  // Not an address: read as a path, which does not exist.
  auto ftp = fetch_manifest("ftp://example.test/releases.json", {});
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(
      ftp.error().starts_with("cannot read the manifest ftp://example.test/releases.json: "));
}

// A process list laid out like /proc: one folder per process with its "exe"
// link and its "comm".
class ProcessList : public ::testing::Test {
 protected:
  // An empty executable leaves out the "exe" link. The link target does not exist, so a name can
  // only come from the link's own text and not from opening the file.
  void add(const std::string& pid, const std::string& executable, const std::string& comm) {
    const fs::path process = folder.path() / pid;
    fs::create_directories(process);
    if (!executable.empty())
      fs::create_symlink("/opt/somewhere/" + executable, process / "exe");
    std::ofstream(process / "comm") << comm << "\n";
  }
  testing::TempFolder folder;
};

TEST_F(ProcessList, FindsTheDesktopProgramByItsExecutableName) {
  // None of the first four counts: an entry that is not a number is skipped, and a longer name is
  // no match. For 21 the executable's name decides, although its "comm" would fit.
  add("1", "init", "init");
  add("self", "Quorbel", "Quorbel");  // not a process id
  add("20", "quorbel-service", "quorbel-service");
  add("21", "Quorbel-old", "Quorbel");  // a copy under another name
  EXPECT_FALSE(desktop_program_running(folder.path()));
  // Upper and lower case are not told apart.
  add("30", "QUORBEL", "QUORBEL");
  EXPECT_TRUE(desktop_program_running(folder.path()));
}

TEST_F(ProcessList, FallsBackToTheKernelsName) {
  // With no link to read, the name in "comm" is used instead, again without regard to case.
  add("7", "", "quorbel");
  EXPECT_TRUE(desktop_program_running(folder.path()));
}

TEST_F(ProcessList, KnowsAReplacedExecutable) {
  // Linux adds " (deleted)" to the link of a running program whose file was replaced or removed.
  // The "comm" here does not match, so the link alone has to be recognised.
  add("8", "Quorbel (deleted)", "x");
  EXPECT_TRUE(desktop_program_running(folder.path()));
}

TEST_F(ProcessList, CountsAnUnreadableListAsRunning) {
  // If the processes cannot be listed, the answer is the cautious one: the program may be running.
  EXPECT_TRUE(desktop_program_running(folder.path() / "missing"));
}

}  // namespace
}  // namespace quorbel::service
