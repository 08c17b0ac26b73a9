#include "quorbel/remove_dir/remove_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::remove_dir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

// Retries in virtual time: every sleep moves the clock on.
struct VirtualTime {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  RemoveOptions options() {
    RemoveOptions options;
    options.now = [this] { return now; };
    options.sleep = [this](std::chrono::milliseconds pause) {
      now += pause;
      ++sleeps;
    };
    return options;
  }
};

class RemoveDirTest : public ::testing::Test {
 protected:
  quorbel::testing::TempFolder temp;
  fs::path data() const { return temp.path() / "Quorbel"; }
  fs::path aside() const { return temp.path() / "Quorbel.removing-42"; }
  // A folder outside the data folder that links inside point at.
  fs::path outside() const { return temp.path() / "outside"; }

  void make_data_with_links() {
    fs::create_directories(data() / "EBWebView" / "deep");
    write_file(data() / "state.json", "{}");
    write_file(data() / "EBWebView" / "deep" / "file", "x");
    fs::create_directories(outside());
    write_file(outside() / "kept", "keep me");
    fs::create_directory_symlink(outside(), data() / "link-to-folder");
    fs::create_symlink(outside() / "kept", data() / "EBWebView" / "link-to-file");
    if (::geteuid() == 0) {
      // As root the tree belongs to an ordinary user, as a user's folder would.
      for (const auto& entry : fs::recursive_directory_iterator(data()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::lchown(data().c_str(), 65534, 65534), 0);
    }
  }
};

TEST_F(RemoveDirTest, PlainFolderIsMovedAsideAndRemovedWithoutFollowingLinks) {
  make_data_with_links();
  VirtualTime time;
  auto result = move_aside_and_remove(data(), temp.path(), "Quorbel.removing-42", time.options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(aside())));
  EXPECT_TRUE(fs::exists(outside() / "kept"));
  EXPECT_EQ(time.sleeps, 0);
}

TEST_F(RemoveDirTest, WithoutAFolderToMoveIntoTheTreeIsRemovedInPlace) {
  make_data_with_links();
  auto result = move_aside_and_remove(data(), std::nullopt, "unused");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data())));
  EXPECT_TRUE(fs::exists(outside() / "kept"));
}

TEST_F(RemoveDirTest, WhatIsNotAPlainFolderIsRefusedAtOnceAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data, const fs::path& outside)> make;
  };
  const Case cases[] = {
      {"link to a folder", [](auto& d, auto& o) { fs::create_directory_symlink(o, d); }},
      {"dangling link", [](auto& d, auto& o) { fs::create_symlink(o / "none", d); }},
      {"file", [](auto& d, auto&) { write_file(d, "file"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorbel::testing::TempFolder temp;
    const fs::path data = temp.path() / "Quorbel";
    const fs::path outside = temp.path() / "outside";
    fs::create_directory(outside);
    write_file(outside / "kept", "keep me");
    c.make(data, outside);
    EXPECT_FALSE(is_plain_folder(data));
    VirtualTime time;
    auto result = move_aside_and_remove(data, temp.path(), "aside", time.options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot move " + data.string() + " aside: not a plain folder");
    EXPECT_EQ(time.sleeps, 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(data)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "aside")));
  }
}

TEST_F(RemoveDirTest, AFolderReachedThroughALinkedParentIsRefusedWithItsRealPath) {
  fs::create_directories(outside() / "Quorbel");
  fs::create_directory_symlink(outside(), temp.path() / "linked");
  const fs::path through_link = temp.path() / "linked" / "Quorbel";
  EXPECT_TRUE(is_plain_folder(through_link));
  VirtualTime time;
  auto result = move_aside_and_remove(through_link, temp.path(), "aside", time.options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot move " + through_link.string() + " aside: it is really " +
                                fs::canonical(outside() / "Quorbel").string());
  EXPECT_TRUE(fs::exists(outside() / "Quorbel"));
}

TEST_F(RemoveDirTest, ABusyFileIsTriedAgainUntilItGoes) {
  fs::create_directories(data() / "sub");
  write_file(data() / "sub" / "busy", "x");
  VirtualTime time;
  RemoveOptions options = time.options();
  int busy_tries = 0;
  options.seams.unlink_at = [&](int dir_fd, const char* name, int flags) {
    if (std::string_view(name) == "busy" && ++busy_tries <= 2) {
      errno = EBUSY;
      return -1;
    }
    return ::unlinkat(dir_fd, name, flags);
  };
  auto result = move_aside_and_remove(data(), temp.path(), "Quorbel.removing-42", options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(busy_tries, 3);
  EXPECT_EQ(time.sleeps, 2);
  EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(RemoveDirTest, AFileThatStaysBusyIsReportedAfterTheDeadlineAndTheRestIsLeftAside) {
  fs::create_directories(data());
  write_file(data() / "busy", "x");
  write_file(data() / "other", "x");
  VirtualTime time;
  RemoveOptions options = time.options();
  options.seams.unlink_at = [&](int dir_fd, const char* name, int flags) {
    if (std::string_view(name) == "busy") {
      errno = EBUSY;
      return -1;
    }
    return ::unlinkat(dir_fd, name, flags);
  };
  auto result = move_aside_and_remove(data(), temp.path(), "Quorbel.removing-42", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot remove " + aside().string() + ": Device or resource busy (os error 16)");
  EXPECT_EQ(time.now - std::chrono::steady_clock::time_point{}, 10000ms);
  EXPECT_EQ(time.sleeps, 40);
  EXPECT_TRUE(fs::exists(aside() / "busy"));
  EXPECT_FALSE(fs::exists(aside() / "other"));
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(RemoveDirTest, AnAsideNameInUseIsRetriedThenReported) {
  fs::create_directories(data());
  fs::create_directories(aside());
  VirtualTime time;
  auto result = move_aside_and_remove(data(), temp.path(), "Quorbel.removing-42", time.options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot move " + data().string() + " aside: File exists (os error 17)");
  EXPECT_EQ(time.sleeps, 40);
  EXPECT_TRUE(fs::exists(data()));
}

TEST_F(RemoveDirTest, AnAbsentFolderCannotBeMovedAside) {
  VirtualTime time;
  auto result = move_aside_and_remove(data(), temp.path(), "aside", time.options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot move " + data().string() + " aside: No such file or directory (os error 2)");
}

TEST_F(RemoveDirTest, AnOrdinaryUserRemovesItsOwnFolderAndLeavesRootsFilesAlone) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "runs as an ordinary user already in the other tests";
  for (auto p = temp.path(); p != p.root_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(temp.path().c_str(), 0777);
  // Root's file, which the user's folder links to.
  fs::create_directories(outside());
  write_file(outside() / "kept", "root's");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(10);
    std::error_code error;
    fs::create_directories(data() / "sub", error);
    write_file(data() / "sub" / "file", "x");
    fs::create_symlink(outside() / "kept", data() / "link", error);
    if (error)
      ::_exit(11);
    auto removed = move_aside_and_remove(data(), temp.path(), "Quorbel.removing-42");
    ::_exit(removed && !fs::exists(fs::symlink_status(data())) && !fs::exists(aside()) ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(outside() / "kept"), 6u);
}

}  // namespace
}  // namespace quorbel::remove_dir
