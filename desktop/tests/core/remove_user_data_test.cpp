/*
 * Runs remove_user_data on home folders built under a temporary root, with the root check, event
 * log, clock, sleep and output streams replaced through one environment. SetUp ties that
 * environment to the fixture's fields: root picks between the user's own folder and every
 * profile's, and events, out, err and sleeps are read after the call. Some tests also replace the
 * unlink call, to watch names or to fake a busy file. The last test lists the profiles' local data
 * folders by themselves, without the fixture.
 */
#include "quorbel/desktop/remove_user_data.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name of the data folder in each profile, and the start of the name it gets when moved aside.
constexpr const char* kId = "no.quorbel.desktop";

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

struct Event {
  RemovalEvent kind;
  std::string message;
  // Lets whole vectors of events be compared, and std::erase find one by value.
  bool operator==(const Event&) const = default;
};

class RemoveUserDataTest : public ::testing::Test {
 protected:
  quorbel::testing::TempFolder temp;
  std::ostringstream out, err;
  std::vector<Event> events;
  // The virtual clock, moved on by the sleep callback alone.
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  bool root = true;
  RemoveUserDataEnvironment env;

  void SetUp() override {
    env.folders = platform::Folders::under_root(temp.path());
    // The callbacks read the fixture's fields when they are called, so a test can still change
    // root after SetUp.
    env.is_root = [this] { return root; };
    env.report = [this](RemovalEvent kind, std::string_view message) {
      events.push_back({kind, std::string(message)});
    };
    // Retries in virtual time: every sleep moves the clock on.
    env.remove_options.now = [this] { return now; };
    env.remove_options.sleep = [this](std::chrono::milliseconds pause) {
      now += pause;
      ++sleeps;
    };
    env.out = &out;
    env.err = &err;
  }

  fs::path home() const { return temp.path() / "home"; }
  // The data folder of a profile (for "user", the running user's own).
  fs::path data_of(const std::string& profile) const {
    return home() / profile / ".local/share" / kId;
  }
  // A data folder as the program leaves it: the web view's folder inside.
  fs::path make_profile(const std::string& profile) {
    // The webkitgtk folder inside is what marks the data as the program's own: without it, as in
    // carol's case below, the folder is left alone.
    const fs::path data = data_of(profile);
    fs::create_directories(data / "webkitgtk" / "cache");
    write_file(data / "webkitgtk" / "cache" / "entry", "x");
    write_file(data / "state", "x");
    return data;
  }
  // As root, a data folder is renamed to this, beside its old place, before it is deleted. For
  // alice and process 42 it is no.quorbel.desktop.removing-42-alice. The removal runs inside the
  // test, so the process is the test's own.
  std::string aside_name(const std::string& profile) const {
    return std::string(kId) + ".removing-" + std::to_string(::getpid()) + "-" + profile;
  }
  static Event warning(const std::string& text) {
    return {RemovalEvent::Warning, "Quorbel's data is left in place: " + text};
  }
  static Event removed(const fs::path& data) {
    return {RemovalEvent::Information, "Removed " + data.string() + "."};
  }
};

TEST_F(RemoveUserDataTest, AUserRemovesItsOwnFolderInPlace) {
  root = false;
  const fs::path data = make_profile("user");
  make_profile("other");
  EXPECT_EQ(remove_user_data(env), 0);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::exists(data_of("other")));  // only root removes every profile's
  EXPECT_EQ(out.str(), "Removed " + data.string() + ".\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(events, std::vector<Event>{removed(data)});
  EXPECT_EQ(sleeps, 0);
}

TEST_F(RemoveUserDataTest, NothingToRemoveIsSilentSuccess) {
  // Both rounds use the same tree, and neither the streams nor the events are cleared between
  // them, so the checks after the loop cover both.
  for (bool as_root : {false, true}) {
    root = as_root;
    fs::create_directories(home() / "user" / ".local/share");
    write_file(home() / "a-file", "x");  // a profile entry that is a file: skipped
    EXPECT_EQ(remove_user_data(env), 0);
  }
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_TRUE(events.empty());
}

TEST_F(RemoveUserDataTest, RootRemovesEveryProfileAndRefusesWhatIsNotPlainlyOurs) {
  const fs::path alice = make_profile("alice");
  // bob's data folder is a link to a folder that looks like ours.
  const fs::path target = temp.path() / "elsewhere";
  // The target has a webkitgtk folder too, so the link itself is the reason for the refusal.
  fs::create_directories(target / "webkitgtk");
  fs::create_directories(home() / "bob" / ".local/share");
  fs::create_directory_symlink(target, data_of("bob"));
  // carol's has no web view folder; dave's has a file in its place.
  fs::create_directories(data_of("carol"));
  write_file(data_of("carol") / "precious", "x");
  fs::create_directories(data_of("dave"));
  write_file(data_of("dave") / "webkitgtk", "x");
  // erin's is a file; frank's web view folder is a link to a folder, which counts.
  fs::create_directories(home() / "erin" / ".local/share");
  write_file(data_of("erin"), "x");
  fs::create_directories(data_of("frank"));
  fs::create_directories(temp.path() / "frank-webkit");
  // The check for webkitgtk follows a link, the deletion does not.
  fs::create_directory_symlink(temp.path() / "frank-webkit", data_of("frank") / "webkitgtk");

  // A refusal makes the result 1 but does not stop the run: alice's and frank's folders are still
  // removed.
  EXPECT_EQ(remove_user_data(env), 1);
  EXPECT_FALSE(fs::exists(alice));
  EXPECT_FALSE(fs::exists(data_of("frank")));
  EXPECT_TRUE(fs::exists(temp.path() / "frank-webkit"));  // the link went, not its target
  EXPECT_TRUE(fs::is_symlink(data_of("bob")));
  EXPECT_TRUE(fs::exists(target / "webkitgtk"));
  EXPECT_TRUE(fs::exists(data_of("carol") / "precious"));
  EXPECT_TRUE(fs::exists(data_of("dave") / "webkitgtk"));
  EXPECT_TRUE(fs::exists(data_of("erin")));

  // In listing order, whatever it is; compare as sets of lines.
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Event has no ordering, so each is turned into one string, the kind's number before the
  // message, which can be sorted.
  std::vector<std::string> expected_events, logged;
  for (const auto& event : std::vector<Event>{
           removed(alice), removed(data_of("frank")),
           warning(data_of("bob").string() + " is not a plain folder, left alone"),
           warning(data_of("erin").string() + " is not a plain folder, left alone"),
           warning(data_of("carol").string() + " does not look like Quorbel's, left alone"),
           warning(data_of("dave").string() + " does not look like Quorbel's, left alone")})
    expected_events.push_back(std::to_string(static_cast<int>(event.kind)) + event.message);
  for (const auto& event : events)
    logged.push_back(std::to_string(static_cast<int>(event.kind)) + event.message);
  EXPECT_EQ(sorted(logged), sorted(expected_events));
  // Built from the events as logged, not from the sorted list: err must hold the same warnings in
  // the same order, and no removal notices.
  std::string expected_err;
  for (const auto& event : events)
    if (event.kind == RemovalEvent::Warning)
      expected_err += event.message + "\n";
  EXPECT_EQ(err.str(), expected_err);
  EXPECT_EQ(sleeps, 0);  // refusals are never retried
}

TEST_F(RemoveUserDataTest, AProfileReachedThroughALinkIsRefusedWithItsRealPath) {
  // The local data of "mallory" lies behind a link, on another path.
  const fs::path real = temp.path() / "real-local";
  // Seen through the link, this is a plain folder with webkitgtk inside, so those checks pass.
  // What gives it away is the real path: home/mallory/.local/share leads to real-local/share.
  fs::create_directories(real / "share" / kId / "webkitgtk");
  fs::create_directories(home() / "mallory");
  fs::create_directory_symlink(real, home() / "mallory" / ".local");
  EXPECT_EQ(remove_user_data(env), 1);
  // The message shows the profile's path as it was built and the real one resolved, so canonical
  // is needed in case the temporary folder lies behind a link itself.
  EXPECT_EQ(events, std::vector<Event>{warning("cannot move " + data_of("mallory").string() +
                                               " aside: it is really " +
                                               fs::canonical(real / "share" / kId).string())});
  EXPECT_TRUE(fs::exists(real / "share" / kId / "webkitgtk"));
}

TEST_F(RemoveUserDataTest, AsideNamesCarryTheProfileAndTheProcess) {
  make_profile("alice");
  make_profile("bob");
  make_profile("caf\xff");  // not UTF-8: shown as U+FFFD in the aside name
  std::vector<std::string> asides;
  // The folder moved aside is itself unlinked by name at the end, so each aside name passes
  // through here once. The real call still does the work.
  env.remove_options.seams.unlink_at = [&](int dir_fd, const char* name, int flags) {
    if (std::string_view(name).find(".removing-") != std::string_view::npos)
      asides.emplace_back(name);
    return ::unlinkat(dir_fd, name, flags);
  };
  EXPECT_EQ(remove_user_data(env), 0);
  std::sort(asides.begin(), asides.end());
  // The single byte ff has become the three bytes ef bf bd, which are U+FFFD in UTF-8.
  EXPECT_EQ(asides, (std::vector<std::string>{aside_name("alice"), aside_name("bob"),
                                              aside_name("caf\xef\xbf\xbd")}));
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(RemoveUserDataTest, ABusyFolderIsRetriedAndOneThatStaysBusyIsLeftAside) {
  const fs::path alice = make_profile("alice");
  const fs::path bob = make_profile("bob");
  write_file(bob / "held", "x");
  int alice_tries = 0;
  env.remove_options.seams.unlink_at = [&](int dir_fd, const char* name, int flags) {
    const std::string_view entry = name;
    // alice's cache entry is busy twice; bob's file stays busy.
    const bool in_alice = fs::exists(home() / "alice/.local/share" / aside_name("alice"));
    // Both profiles have a file named "entry", so the name alone does not tell them apart;
    // in_alice holds while alice's folder is set aside. The counter moves for her entry alone:
    // tries 0 and 1 fail, and the third goes through.
    if ((entry == "entry" && in_alice && alice_tries++ < 2) || entry == "held") {
      // The removal learns the reason from errno, as after a real unlinkat.
      errno = EBUSY;
      return -1;
    }
    return ::unlinkat(dir_fd, name, flags);
  };
  EXPECT_EQ(remove_user_data(env), 1);
  EXPECT_FALSE(fs::exists(alice));
  EXPECT_FALSE(fs::exists(home() / "alice/.local/share" / aside_name("alice")));
  // What cannot be removed stays under its aside name and is not moved back.
  const fs::path bob_aside = home() / "bob/.local/share" / aside_name("bob");
  EXPECT_TRUE(fs::exists(bob_aside / "held"));
  EXPECT_FALSE(fs::exists(bob));
  // Alice's two failed tries cost one sleep each; bob's file is retried through 40 sleeps before
  // it is given up.
  EXPECT_EQ(sleeps, 2 + 40);
  ASSERT_EQ(events.size(), 2u);
  // Either profile may be listed first; with alice's event taken out, bob's warning is left
  // whatever the order.
  std::erase(events, removed(alice));
  EXPECT_EQ(events, std::vector<Event>{warning("cannot remove " + bob_aside.string() +
                                               ": Device or resource busy (os error 16)")});
}

TEST_F(RemoveUserDataTest, AFolderOnAnotherFileSystemIsRemoved) {
  const fs::path share = home() / "tmpfs-user" / ".local/share";
  fs::create_directories(share);
  // The mount covers share itself, so the data folder and its aside name lie on the same tmpfs and
  // the rename does not cross file systems.
  if (::mount("quorbel-test", share.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Unmounts on any way out of the test, before the fixture removes the temporary folder.
  // MNT_DETACH takes the mount out of the tree even if something in it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{share};
  // Made after the mount, which would hide anything written to share before it.
  const fs::path data = make_profile("tmpfs-user");
  EXPECT_EQ(remove_user_data(env), 0);
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(events, std::vector<Event>{removed(data)});
  EXPECT_EQ(sleeps, 0);
}

TEST_F(RemoveUserDataTest, ProfilesThatCannotBeListedEndAtOnce) {
  // No user-profiles folder at all.
  EXPECT_EQ(remove_user_data(env), 1);
  const std::string message =
      "Cannot list " + home().string() + ": No such file or directory (os error 2)";
  EXPECT_EQ(err.str(), message + "\n");
  EXPECT_EQ(events, (std::vector<Event>{{RemovalEvent::Warning, message}}));
}

TEST(ProfileDataDirs, EveryEntryJoinedWithItsLocalData) {
  quorbel::testing::TempFolder temp;
  fs::create_directories(temp.path() / "alice");
  write_file(temp.path() / "file", "x");
  fs::create_directory_symlink(temp.path() / "alice", temp.path() / "link");
  // The listing joins names without looking behind them: a file and a link get a path too, and
  // none of the three paths exists. Sorting out what is not a profile is left to the removal.
  auto bases = profile_data_dirs(temp.path());
  ASSERT_TRUE(bases);
  std::sort(bases->begin(), bases->end());
  EXPECT_EQ(*bases, (std::vector<fs::path>{temp.path() / "alice/.local/share",
                                           temp.path() / "file/.local/share",
                                           temp.path() / "link/.local/share"}));
}

}  // namespace
}  // namespace quorbel::desktop
