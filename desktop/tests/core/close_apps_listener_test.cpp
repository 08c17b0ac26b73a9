#include "quorbel/desktop/close_apps_listener.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorbel/platform/close_apps_event.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

using namespace std::chrono_literals;

// Counts the calls of exit_application and the thread they come from. Shared,
// since a listener that never fires outlives its test.
struct Exits {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::thread::id caller;

  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex);
      ++calls;
      caller = std::this_thread::get_id();
      changed.notify_all();
    };
  }
  bool wait_for_call(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return calls > 0; });
  }
};

class CloseAppsListenerTest : public ::testing::Test {
 protected:
  quorbel::testing::TempFolder temp;
  platform::Folders folders = platform::Folders::under_root(temp.path());
  std::shared_ptr<Exits> exits = std::make_shared<Exits>();
  // Kept alive for the listener, whichever test it belongs to.
  std::function<void()> exit_application() {
    return [exits = exits] { exits->callback()(); };
  }
  static constexpr CloseAppsOptions kFast{.reopen_period = 100ms};
};

TEST_F(CloseAppsListenerTest, ASignalAfterTheStartEndsTheProgramFromTheListenersThread) {
  auto event = platform::CloseAppsEvent::create(folders);
  ASSERT_TRUE(event) << event.error().text();
  ASSERT_TRUE(start_close_apps_listener(true, folders, exit_application(), kFast));
  EXPECT_FALSE(exits->wait_for_call(300ms));
  ASSERT_TRUE(event->signal());
  ASSERT_TRUE(exits->wait_for_call(10s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(exits->mutex);
  EXPECT_EQ(exits->calls, 1);
  EXPECT_NE(exits->caller, std::this_thread::get_id());
}

TEST_F(CloseAppsListenerTest, AnEventSignalledBeforeTheStartEndsTheProgramOnceOpened) {
  auto event = platform::CloseAppsEvent::create(folders);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->signal());
  ASSERT_TRUE(start_close_apps_listener(true, folders, exit_application(), kFast));
  EXPECT_TRUE(exits->wait_for_call(10s));
}

TEST_F(CloseAppsListenerTest, AnEventCreatedAfterTheStartIsOpenedOnALaterTry) {
  // The default period: the listener must not pick the event up by chance.
  ASSERT_TRUE(start_close_apps_listener(true, folders, exit_application()));
  std::this_thread::sleep_for(1s);
  auto event = platform::CloseAppsEvent::create(folders);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->signal());
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(exits->wait_for_call(15s));
  // Picked up by the try 5 s after the first, not before.
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, 3s);
}

TEST_F(CloseAppsListenerTest, WithoutTheServiceThereIsNoListener) {
  auto event = platform::CloseAppsEvent::create(folders);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->signal());
  ASSERT_TRUE(start_close_apps_listener(false, folders, exit_application(), kFast));
  EXPECT_FALSE(exits->wait_for_call(500ms));
}

}  // namespace
}  // namespace quorbel::desktop
