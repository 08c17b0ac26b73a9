// The updater's folders and lock, and its settings and state files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "quorbel/service/updater_dir.hpp"
#include "quorbel/service/updater_state.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using quorbel::testing::read_text;

// Exercises the updater's stored files in a temporary folder: texts are generated, parsed back,
// damaged on purpose and loaded again, with warnings collected through the reporter. A second
// group builds a private root and checks how the product and updater folders are created, verified
// and locked. Those folder tests change owners and expect user 0, so they must run as root.
struct Events {
  std::vector<std::pair<EventKind, std::string>> lines;
  EventReporter reporter() {
    // The callback captures this object, which must outlive it and stay in place.
    return [this](EventKind kind, std::string_view text) { lines.emplace_back(kind, text); };
  }
};

TEST(StateFile, IsWrittenPrettyInRecordOrder) {
  // Holds a value in each member, with quotes in the last to show that they are escaped.
  const State full{"00112233445566778899aabbccddeeff", Attempt{"1.4.2", 1797000000, 3},
                   "cannot read the manifest m: \"quoted\""};
  EXPECT_EQ(state_text(full),
            "{\n"
            "  \"install_id\": \"00112233445566778899aabbccddeeff\",\n"
            "  \"attempt\": {\n"
            "    \"version\": \"1.4.2\",\n"
            "    \"unix_secs\": 1797000000,\n"
            "    \"count\": 3\n"
            "  },\n"
            "  \"last_failure\": \"cannot read the manifest m: \\\"quoted\\\"\"\n"
            "}");
  // Empty members are written as null, not left out, and no line break follows the closing brace.
  EXPECT_EQ(state_text(State{}),
            "{\n  \"install_id\": null,\n  \"attempt\": null,\n  \"last_failure\": null\n}");
  auto back = parse_state(state_text(full));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
}

TEST(StateFile, ReadsMissingMembersAsNull) {
  // Unknown members are ignored and the order is free: the last text gives count, version and
  // unix_secs, and is read as Attempt{"1", 5, 2}.
  const struct {
    std::string_view text;
    State state;
  } cases[] = {
      {"{}", State{}},
      {" {\"install_id\":\"ab\"}\n", State{"ab", {}, {}}},
      {R"({"attempt":null,"last_failure":"x","other":[1]})", State{{}, {}, "x"}},
      {R"({"attempt":{"count":2,"version":"1","unix_secs":5}})", State{{}, Attempt{"1", 5, 2}, {}}},
  };
  for (const auto& c : cases) {
    auto read = parse_state(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.state) << c.text;
  }
}

TEST(SettingsFile, NeedsItsScheduleAndWritesPretty) {
  EXPECT_EQ(settings_text(Settings{true, "https://example.test/r.json"}),
            "{\n  \"every_minute\": true,\n  \"manifest_url\": \"https://example.test/r.json\"\n}");
  EXPECT_EQ(settings_text(Settings{}),
            "{\n  \"every_minute\": false,\n  \"manifest_url\": null\n}");
  // manifest_url may be missing, but every_minute may not.
  auto plain = parse_settings(R"({"every_minute":false})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, Settings{});
  EXPECT_FALSE(parse_settings(R"({"manifest_url":null})"));
  // No conversion from numbers: 1 is not taken for true.
  EXPECT_FALSE(parse_settings(R"({"every_minute":1})"));
  // A repeated member is an error, so neither value silently wins.
  EXPECT_FALSE(parse_settings(R"({"every_minute":true,"every_minute":false})"));
  EXPECT_FALSE(parse_settings(R"({"every_minute":true,"manifest_url":3})"));
}

class UpdaterFolder : public ::testing::Test {
 protected:
  fs::path write(std::string_view name, std::string_view text) {
    const fs::path path = folder.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::TempFolder folder;
  Events events;
};

TEST_F(UpdaterFolder, MovesAnUnreadableStateAsideWithOneWarning) {
  // Valid JSON of the wrong shape counts as unreadable just like broken JSON. An attempt needs its
  // three members; its time may not be negative, and 4294967296 is one more than 32 unsigned bits
  // can hold. An empty file is refused too, whereas "{}" is a valid empty state.
  const std::string_view corrupt[] = {
      "null",
      "42",
      R"({"install_id":"ab")",
      R"({"install_id":"ab","install_id":"cd"})",
      R"({"attempt":{"version":"1","unix_secs":5}})",
      R"({"attempt":{"version":"1","unix_secs":5,"count":4294967296}})",
      R"({"attempt":{"version":"1","unix_secs":-5,"count":1}})",
      "{\"install_id\":\"a\xff\"}",
      "",
      "  \n",
      R"({"install_id":7})",
      R"({} {})",
  };
  for (std::string_view text : corrupt) {
    // Cleared for each text, so that the count of one below is for this load alone.
    events.lines.clear();
    const fs::path path = write("state.json", text);
    auto state = load_update_state(folder.path(), events.reporter());
    ASSERT_TRUE(state) << text;
    EXPECT_EQ(*state, State{}) << text;
    ASSERT_EQ(events.lines.size(), 1u) << text;
    EXPECT_EQ(events.lines[0].first, EventKind::Warning);
    EXPECT_TRUE(events.lines[0].second.starts_with("Starting over " + path.string() +
                                                   ", which is unreadable: "))
        << events.lines[0].second;
    // The file is renamed, with its bytes unchanged. Each round also replaces the state.unreadable
    // left by the round before.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_text(folder.path() / "state.unreadable"), text);
  }
}

TEST_F(UpdaterFolder, MovesAnUnreadableSettingsFileAside) {
  // Proper JSON, but without the required every_minute, so its manifest_url is not used either.
  write("settings.json", R"({"manifest_url":"x"})");
  // An older file set aside earlier must not block the move; it is overwritten.
  write("settings.unreadable", "older");
  auto settings = load_settings(folder.path(), events.reporter());
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, Settings{});
  EXPECT_EQ(events.lines.size(), 1u);
  EXPECT_EQ(read_text(folder.path() / "settings.unreadable"), R"({"manifest_url":"x"})");
}

TEST_F(UpdaterFolder, TreatsAHugeFileAsUnreadable) {
  // Valid JSON padded with spaces to two bytes over the limit, so that the size alone is the
  // reason for refusing it.
  write("state.json", "{}" + std::string(kUpdaterFileLimit, ' '));
  auto state = load_update_state(folder.path(), events.reporter());
  ASSERT_TRUE(state);
  ASSERT_EQ(events.lines.size(), 1u);
  EXPECT_TRUE(events.lines[0].second.ends_with("the file is larger than 1048576 bytes"));
}

TEST_F(UpdaterFolder, GivesDefaultsForMissingFilesAndFailsOnOtherReadErrors) {
  auto settings = load_settings(folder.path(), events.reporter());
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, Settings{});
  auto state = load_update_state(folder.path(), events.reporter());
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, State{});
  // A missing file is the normal first start and gives no warning.
  EXPECT_TRUE(events.lines.empty());
  // A folder in the file's place makes reading itself fail. That is returned as an error instead
  // of defaults, and is not treated as unreadable content.
  fs::create_directory(folder.path() / "state.json");
  auto unreadable = load_update_state(folder.path(), events.reporter());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "Is a directory (os error 21)");
}

TEST_F(UpdaterFolder, SavesThroughAnAtomicWrite) {
  const State state{"ab", std::nullopt, "failed"};
  // Saving takes the path of the file, while loading takes its folder.
  ASSERT_TRUE(save_update_state(folder.path() / "state.json", state));
  EXPECT_EQ(read_text(folder.path() / "state.json"), state_text(state));
  // No temporary file remains after a successful save.
  EXPECT_FALSE(fs::exists(folder.path() / "state.tmp"));
  auto again = load_update_state(folder.path(), events.reporter());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, state);
}

TEST(InstallId, Is32LowercaseHexDigitsAndNew) {
  auto a = new_install_id();
  auto b = new_install_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // npos means that no character outside the set was found, so capitals would fail.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

class Folders : public ::testing::Test {
 protected:
  // Makes the parent folders, so that the tests begin with the product folder itself missing.
  void SetUp() override { fs::create_directories(root.path() / "var" / "lib"); }
  testing::TempFolder root;
  // Initialised from root, which therefore has to be declared before it and before product.
  const platform::Folders folders = platform::Folders::under_root(root.path());
  const fs::path product = root.path() / "var" / "lib" / "Quorbel";
};

TEST_F(Folders, CreatesBothFoldersForRootAlone) {
  ::umask(0);
  // With the umask cleared, nothing but the mode the code asks for can give 0700.
  auto dirs = prepare_updater_dirs(folders);
  ::umask(022);
  ASSERT_TRUE(dirs) << dirs.error().text();
  EXPECT_EQ(dirs->product, product);
  EXPECT_EQ(dirs->updater, product / "Updater");
  for (const auto& path : {dirs->product, dirs->updater}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 also covers the set-id and sticky bits, which must be off.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, 0u);
  }
  // Existing folders are success and keep what they are.
  ::chmod(product.c_str(), 0750);
  // Creating does not tighten an existing folder: 0750 stays. Refusing such a folder is the task
  // of verify_updater_dir.
  EXPECT_TRUE(create_updater_dir(product));
  struct stat info {};
  ::stat(product.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(Folders, RefusesFoldersOthersCouldChange) {
  const auto refusal = [&](const fs::path& path) {
    auto verified = verify_updater_dir(path);
    EXPECT_FALSE(verified);
    // EXPECT_FALSE does not stop the lambda, and there is no error to read on success. The empty
    // text then fails the caller's comparison.
    if (verified)
      return std::string();
    EXPECT_EQ(verified.error().kind(), platform::IoKind::PermissionDenied);
    return verified.error().text();
  };
  fs::create_directory(product, root.path());
  ::chmod(product.c_str(), 0755);
  EXPECT_EQ(refusal(product),
            product.string() + " grants access to others than SYSTEM and administrators");
  ::chmod(product.c_str(), 0710);
  // A single bit is enough: with 0710 the group can enter the folder but not list it.
  EXPECT_EQ(refusal(product),
            product.string() + " grants access to others than SYSTEM and administrators");
  ::chmod(product.c_str(), 0700);
  EXPECT_TRUE(verify_updater_dir(product));
  // The mode is still 0700 here, so only the owner can be the reason for the refusal.
  ASSERT_EQ(::chown(product.c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal(product),
            product.string() + " is owned by someone other than SYSTEM or administrators");

  const fs::path link = root.path() / "link";
  // Points to an existing folder, so the link itself has to be looked at, not what it leads to.
  fs::create_directory_symlink(root.path(), link);
  EXPECT_EQ(refusal(link), link.string() + " is a link");
  const fs::path file = root.path() / "file";
  // Given mode 0600 below, so that being a file is what gets it refused.
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(refusal(file), file.string() + " is not a folder");

  auto missing = verify_updater_dir(root.path() / "missing");
  ASSERT_FALSE(missing);
  // A missing folder keeps its own error kind, so a caller can tell it from one that is refused.
  EXPECT_EQ(missing.error().kind(), platform::IoKind::NotFound);
}

TEST_F(Folders, HoldsTheLockForOneRunAtATime) {
  auto dirs = prepare_updater_dirs(folders);
  ASSERT_TRUE(dirs);
  const fs::path lock_file = dirs->updater / "update.lock";
  std::ofstream(lock_file) << "kept";
  {
    // The result has two layers: the outer one says whether the attempt worked, the inner one
    // whether the lock was obtained.
    auto first = take_update_lock(dirs->updater);
    ASSERT_TRUE(first && *first);
    auto second = take_update_lock(dirs->updater);
    ASSERT_TRUE(second);
    // Being locked out is no error, just an empty result. It also holds within one process, where
    // a lock owned by the process would let the second call through.
    EXPECT_FALSE(*second);
  }
  // Leaving the block destroyed the first lock and released it, although the file is still there.
  auto after = take_update_lock(dirs->updater);
  ASSERT_TRUE(after && *after);
  // Never truncated, never deleted.
  EXPECT_EQ(read_text(lock_file), "kept");
}

}  // namespace
}  // namespace quorbel::service
