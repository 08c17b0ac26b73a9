/*
 * Keeps a flag and a first-in, first-out list of parked handlers behind one mutex. lock() either
 * sets the flag at once or queues its handler, and a released guard passes ownership to the front
 * entry. Cancellation takes entries out under the same mutex, so whoever removes an entry first
 * decides how its wait ends. Guards and waiting coroutines share the state, which therefore
 * outlives the AsyncLock if need be.
 */
#include "quorbel/async/async_lock.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <list>
#include <mutex>

#include "quorbel/async/detail/pending_completion.hpp"

namespace quorbel::async {

struct AsyncLock::State {
  struct Waiter {
    std::uint64_t id;
    std::unique_ptr<detail::PendingCompletion> completion;
  };
  mutable std::mutex mutex;
  // Set whenever the queue has entries: they are added only while it is true, and it is cleared
  // only when none is left.
  bool locked = false;
  std::uint64_t next_id = 0;
  std::list<Waiter> queue;

  void unlock() {
    std::unique_ptr<detail::PendingCompletion> next;
    {
      const std::lock_guard hold(mutex);
      if (queue.empty()) {
        locked = false;
        return;
      }
      // The lock passes straight to the first waiter; it never reads as free.
      next = std::move(queue.front().completion);
      queue.pop_front();
    }
    next->complete({});
  }
};

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  // Without this check, self-assignment would give up the lock the guard holds.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncLock::Guard::release() {
  // Moving the pointer out empties the guard, so a second release, or the destructor afterwards,
  // does nothing.
  if (auto state = std::move(state_))
    state->unlock();
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  const std::lock_guard hold(state_->mutex);
  if (state_->locked)
    return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  auto state = state_;
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  auto enqueue = [state](auto handler) {
    // Fetched first, because the handler is moved away when it is parked.
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_ptr<detail::PendingCompletion> granted;
    {
      const std::lock_guard hold(state->mutex);
      if (!state->locked) {
        state->locked = true;
        granted = detail::park(std::move(handler));
      } else {
        const std::uint64_t id = state->next_id++;
        if (slot.is_connected())
          slot.template emplace<detail::CancelQueued<State>>(
              detail::CancelQueued<State>{state, id});
        state->queue.push_back({id, detail::park(std::move(handler))});
      }
    }
    if (granted)
      granted->complete({});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      enqueue, asio::use_awaitable);
  // The lock is already owned here, taken by enqueue or handed over by unlock; a cancelled wait
  // throws above and creates no guard.
  co_return Guard(std::move(state));
}

bool AsyncLock::locked() const {
  const std::lock_guard hold(state_->mutex);
  return state_->locked;
}

std::size_t AsyncLock::waiters() const {
  const std::lock_guard hold(state_->mutex);
  return state_->queue.size();
}

}  // namespace quorbel::async
