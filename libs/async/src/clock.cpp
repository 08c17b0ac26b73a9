/*
 * Implements Clock on the standard library's clocks, with a separate Asio timer for each sleep.
 */
#include "quorbel/async/clock.hpp"

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorbel::async {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) const override {
    // The timer uses the awaiting coroutine's executor and lives in its frame, so concurrent
    // sleeps stay independent.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  return std::make_shared<const SystemClock>();
}

}  // namespace quorbel::async
