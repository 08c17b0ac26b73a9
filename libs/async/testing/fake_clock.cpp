/*
 * Holds virtual time as two stored time points and a list of parked sleepers, all behind one
 * mutex. sleep_for queues a handler with a deadline, and advance moves the time and completes the
 * sleepers that are due. Completion posts the handler to its own executor, so a woken coroutine
 * does not resume inside advance.
 */
#include "quorbel/async/testing/fake_clock.hpp"

#include <asio/async_result.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <list>
#include <mutex>

#include "quorbel/async/detail/pending_completion.hpp"

namespace quorbel::async {

struct FakeClock::State {
  struct Sleeper {
    std::uint64_t id;
    std::chrono::steady_clock::time_point deadline;
    std::unique_ptr<detail::PendingCompletion> completion;
  };
  mutable std::mutex mutex;
  // Arbitrary but fixed starting points: 1000 s of uptime, 2026-01-01 UTC.
  std::chrono::steady_clock::time_point mono{std::chrono::seconds(1000)};
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1767225600)};
  std::uint64_t next_id = 0;
  std::list<Sleeper> queue;
};

FakeClock::FakeClock() : state_(std::make_shared<State>()) {}
FakeClock::~FakeClock() = default;

std::chrono::steady_clock::time_point FakeClock::monotonic_now() const {
  const std::lock_guard hold(state_->mutex);
  return state_->mono;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  const std::lock_guard hold(state_->mutex);
  return state_->wall;
}

asio::awaitable<void> FakeClock::sleep_for(std::chrono::nanoseconds duration) const {
  auto state = state_;
  // Named, not a temporary inside the co_await (g++ 12 destroys those twice).
  auto enqueue = [state, duration](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_ptr<detail::PendingCompletion> due;
    {
      const std::lock_guard hold(state->mutex);
      // A zero or negative sleep ends without waiting for an advance, though its handler is still
      // posted rather than run inline.
      if (duration <= std::chrono::nanoseconds::zero()) {
        due = detail::park(std::move(handler));
      } else {
        const std::uint64_t id = state->next_id++;
        if (slot.is_connected())
          slot.template emplace<detail::CancelQueued<State>>(
              detail::CancelQueued<State>{state, id});
        // The deadline counts from the virtual present: a 5 s sleep begun at 1000 s is due at 1005
        // s, so advancing 4 s leaves it queued and one more second wakes it.
        state->queue.push_back({id, state->mono + duration, detail::park(std::move(handler))});
      }
    }
    if (due)
      due->complete({});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      enqueue, asio::use_awaitable);
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::list<State::Sleeper> due;
  {
    const std::lock_guard hold(state_->mutex);
    state_->mono += duration;
    state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    for (auto it = state_->queue.begin(); it != state_->queue.end();) {
      // Taken before the splice, which moves the node into the other list; stepping on from it
      // afterwards would walk that list instead.
      auto next = std::next(it);
      if (it->deadline <= state_->mono)
        due.splice(due.end(), state_->queue, it);
      it = next;
    }
  }
  // Sleepers complete in the order they were queued, not by deadline: with a 5 s sleep queued
  // before a 2 s one, advancing 10 s completes the 5 s sleep first.
  for (auto& sleeper : due)
    sleeper.completion->complete({});
}

// Deadlines lie on the monotonic clock, so this neither wakes nor delays a sleeper.
void FakeClock::shift_wall(std::chrono::nanoseconds offset) {
  const std::lock_guard hold(state_->mutex);
  state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
}

std::size_t FakeClock::sleepers() const {
  const std::lock_guard hold(state_->mutex);
  return state_->queue.size();
}

}  // namespace quorbel::async
