// An asynchronous lock with one holder for Asio coroutines: waiters queue in
// arrival order, a cancelled waiter leaves the queue, and the holder's guard
// hands the lock to the next waiter when it goes.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace quorbel::async {

class AsyncLock {
 public:
  struct State;  // shared with the waiters' cancellation handlers

  // Ownership of the lock; releasing it (destruction or release()) wakes the
  // first waiter, which then holds the lock.
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Takes the lock when it is free, without waiting.
  std::optional<Guard> try_lock();
  // Waits for the lock behind every earlier waiter. Cancelling the wait ends it
  // with asio::error::operation_aborted and leaves the lock as it was.
  asio::awaitable<Guard> lock();

  bool locked() const;
  std::size_t waiters() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorbel::async
