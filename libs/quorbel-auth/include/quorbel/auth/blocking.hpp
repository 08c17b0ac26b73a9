// Runs blocking work on a blocking pool and awaits it from a coroutine.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "quorbel/auth/detail/pending_completion.hpp"

namespace quorbel::auth {

namespace detail {

template <typename Result>
struct BlockingState {
  std::mutex mutex;
  std::unique_ptr<PendingCompletionOf<Result>> waiter;
};

template <typename Result>
struct AbandonBlocking {
  std::weak_ptr<BlockingState<Result>> state;
  std::shared_ptr<std::atomic<bool>> abandoned;
  void operator()(asio::cancellation_type type) const {
    if (!ends_wait(type))
      return;
    if (abandoned)
      abandoned->store(true);
    const auto shared = state.lock();
    if (!shared)
      return;
    std::unique_ptr<PendingCompletionOf<Result>> waiter;
    {
      const std::lock_guard hold(shared->mutex);
      waiter = std::move(shared->waiter);
    }
    if (waiter)
      waiter->complete(asio::error::operation_aborted, Result{});
  }
};

// A plain object rather than a lambda inside a coroutine: g++ 12 mishandles
// lambdas that capture a coroutine's parameters.
template <typename Work>
struct StartBlocking {
  using Result = std::invoke_result_t<Work&>;
  asio::thread_pool* pool;
  Work work;
  std::shared_ptr<std::atomic<bool>> abandoned;

  template <typename Handler>
  void operator()(Handler handler) {
    auto state = std::make_shared<BlockingState<Result>>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected())
      slot.template emplace<AbandonBlocking<Result>>(AbandonBlocking<Result>{state, abandoned});
    state->waiter = park<Result>(std::move(handler));
    asio::post(*pool, [work = std::move(work), state]() mutable {
      Result result = work();
      std::unique_ptr<PendingCompletionOf<Result>> waiter;
      {
        const std::lock_guard hold(state->mutex);
        waiter = std::move(state->waiter);
      }
      if (waiter)
        waiter->complete({}, std::move(result));
    });
  }
};

}  // namespace detail

// Runs `work` on `pool` and gives its result (which must be default
// constructible). Cancelling the wait ends it at once with
// asio::error::operation_aborted; work already running goes on to its end on
// the pool and its result is discarded.
// `abandoned`, when given, is set when the wait is cancelled, so that work
// which can stop early (an HTTP exchange) may do so.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(
    asio::thread_pool& pool, Work work, std::shared_ptr<std::atomic<bool>> abandoned = nullptr) {
  using Result = std::invoke_result_t<Work&>;
  static_assert(std::is_default_constructible_v<Result>);
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code, Result)>(
      detail::StartBlocking<Work>{&pool, std::move(work), std::move(abandoned)},
      asio::use_awaitable);
}

}  // namespace quorbel::auth
