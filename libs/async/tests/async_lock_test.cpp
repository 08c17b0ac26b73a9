/*
 * Checks exclusion, arrival order, cancellation and guard moves. The queueing tests first take the
 * lock through try_lock, so that the coroutines started on the io_context must wait, then drop
 * that guard and compare the ids that take noted.
 */
#include "quorbel/async/async_lock.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quorbel/testing/async_support.hpp"

namespace quorbel::async {
namespace {

using testing::settle;
using testing::start;

// Takes the lock, notes the order and lets the lock go again.
asio::awaitable<int> take(AsyncLock& lock, std::vector<int>& order, int id) {
  // The guard lasts until the coroutine's frame goes, so the lock passes on only after the id is
  // noted.
  auto guard = co_await lock.lock();
  order.push_back(id);
  co_return id;
}

TEST(AsyncLock, TryLockAdmitsOneHolder) {
  AsyncLock lock;
  auto first = lock.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(lock.try_lock());
  first->release();
  EXPECT_FALSE(lock.locked());
  // This guard is a temporary and lets go again at the end of the statement.
  EXPECT_TRUE(lock.try_lock());
}

TEST(AsyncLock, WaitersTakeTheLockInArrivalOrder) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> order;
  auto held = lock.try_lock();
  std::vector<std::shared_ptr<testing::Outcome<int>>> outcomes;
  for (int id = 0; id < 5; ++id)
    outcomes.push_back(start(io, take(lock, order, id)));
  settle(io);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(lock.waiters(), 5u);
  // Dropping this one guard sets off the whole chain, as each take wakes the next on its way out.
  held.reset();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, CancelledWaiterLeavesTheQueueAndTheLockAsItWas) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> order;
  auto held = lock.try_lock();
  asio::cancellation_signal cancel;
  auto cancelled = start(io, take(lock, order, 1), cancel.slot());
  auto next = start(io, take(lock, order, 2));
  settle(io);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(cancelled->threw);
  // Only id 2 still waits; the cancelled take threw before noting its id.
  EXPECT_EQ(lock.waiters(), 1u);
  EXPECT_TRUE(lock.locked());
  held.reset();
  settle(io);
  EXPECT_EQ(order, std::vector<int>{2});
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, MovedGuardReleasesOnce) {
  AsyncLock lock;
  auto guard = lock.try_lock();
  ASSERT_TRUE(guard);
  AsyncLock::Guard moved = std::move(*guard);
  // Destroys the moved-from guard, whose state pointer is empty, so the lock stays with moved.
  guard.reset();
  EXPECT_TRUE(lock.locked());
  moved.release();
  EXPECT_FALSE(lock.locked());
}

}  // namespace
}  // namespace quorbel::async
