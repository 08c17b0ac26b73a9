#include "quorbel/platform/close_apps_event.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

using namespace std::chrono_literals;

class CloseAppsEventTest : public ::testing::Test {
 protected:
  quorbel::testing::TempFolder temp;
  Folders folders = Folders::under_root(temp.path());
};

TEST_F(CloseAppsEventTest, TheServiceCreatesItUnsignalledAndAWaiterWakesWhenItIsSignalled) {
  auto event = CloseAppsEvent::create(folders);
  ASSERT_TRUE(event) << event.error().text();
  EXPECT_FALSE(event->is_signalled());
  struct stat info {};
  ASSERT_EQ(::stat(event->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  auto waiter = CloseAppsEvent::open(folders);
  ASSERT_TRUE(waiter) << waiter.error().text();
  auto woken = std::async(std::launch::async, [&] { return waiter->wait(30s); });
  ASSERT_TRUE(event->signal());
  auto result = woken.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // Manual reset: it stays signalled.
  EXPECT_EQ(waiter->wait(0ms).value_or(false), true);
}

TEST_F(CloseAppsEventTest, ItIsNeverResetWhileHeldAndStartsOverOnceNobodyHoldsIt) {
  {
    auto first = CloseAppsEvent::create(folders);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->signal());
    auto second = CloseAppsEvent::create(folders);  // a console run beside the service
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->is_signalled());
  }
  auto fresh = CloseAppsEvent::create(folders);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->is_signalled());
}

TEST_F(CloseAppsEventTest, OnceTheServiceHasEndedTheEventIsGoneUntilTheNextStart) {
  EXPECT_EQ(CloseAppsEvent::open(folders).error().os_code(), ENOENT);  // never created
  std::optional<CloseAppsEvent> waiter;
  {
    auto service = CloseAppsEvent::create(folders);
    ASSERT_TRUE(service);
    auto opened = CloseAppsEvent::open(folders);
    ASSERT_TRUE(opened) << opened.error().text();
    waiter.emplace(std::move(*opened));
    ASSERT_TRUE(service->signal());
  }
  // The signalled file stays behind, and a waiter still holds it: no event.
  ASSERT_TRUE(std::filesystem::exists(close_apps_event_path(folders)));
  EXPECT_TRUE(waiter->is_signalled());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto late = CloseAppsEvent::open(folders);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().os_code(), ENOENT);
  }
  auto restarted = CloseAppsEvent::create(folders);
  ASSERT_TRUE(restarted);
  auto opened = CloseAppsEvent::open(folders);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_FALSE(opened->is_signalled());
}

// Openers racing a service's start never see the file as it was before it
// started over.
TEST_F(CloseAppsEventTest, OpenersDuringAStartSeeOnlyTheFreshEvent) {
  {
    auto old = CloseAppsEvent::create(folders);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->signal());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, opened{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < 4; ++t)
    openers.emplace_back([&] {
      while (!stop) {
        if (auto event = CloseAppsEvent::open(folders)) {
          ++opened;
          if (event->is_signalled())
            ++stale;
        }
      }
    });
  auto service = CloseAppsEvent::create(folders);
  ASSERT_TRUE(service);
  while (opened < 20)
    std::this_thread::yield();
  stop = true;
  for (auto& opener : openers)
    opener.join();
  EXPECT_EQ(stale, 0);
  EXPECT_FALSE(service->is_signalled());
}

TEST_F(CloseAppsEventTest, AWaitWithoutASignalEndsWithItsTimeout) {
  auto event = CloseAppsEvent::create(folders);
  ASSERT_TRUE(event);
  auto result = event->wait(20ms);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

TEST_F(CloseAppsEventTest, AFilePlantedByAnotherAccountOrALinkIsRefused) {
  ASSERT_TRUE(prepare_service_runtime_folder(folders));
  const auto path = close_apps_event_path(folders);
  std::filesystem::create_symlink(temp.path() / "elsewhere", path);
  auto event = CloseAppsEvent::create(folders);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().text(), path.string() + " is a link");
}

TEST_F(CloseAppsEventTest, AnOrdinaryUserMayWaitButNeverSignal) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  auto event = CloseAppsEvent::create(folders);
  ASSERT_TRUE(event);
  for (auto p = temp.path(); p != p.root_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(10);
    auto waiter = CloseAppsEvent::open(folders);
    if (!waiter)
      ::_exit(11);
    if (waiter->signal() || waiter->signal().error().kind() != IoKind::PermissionDenied)
      ::_exit(12);
    if (waiter->is_signalled())
      ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(event->is_signalled());
}

}  // namespace
}  // namespace quorbel::platform
