// Runs blocking work on a blocking pool and awaits it from a coroutine.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "quorbel/async/detail/pending_completion.hpp"

namespace quorbel::async {

// What run_blocking gives: the work's own result, or the text of an
// exception the work threw.
template <typename Result>
using BlockingResult = std::expected<Result, std::string>;

namespace detail {

template <typename Result>
struct BlockingState {
  std::mutex mutex;
  std::unique_ptr<PendingCompletionOf<BlockingResult<Result>>> waiter;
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
    std::unique_ptr<PendingCompletionOf<BlockingResult<Result>>> waiter;
    {
      const std::lock_guard hold(shared->mutex);
      waiter = std::move(shared->waiter);
    }
    if (waiter)
      waiter->complete(asio::error::operation_aborted,
                       BlockingResult<Result>(std::unexpect, "the wait was cancelled"));
  }
};

template <typename Work, typename Result = std::invoke_result_t<Work&>>
BlockingResult<Result> run_catching(Work& work) {
  try {
    if constexpr (std::is_void_v<Result>) {
      work();
      return {};
    } else {
      return BlockingResult<Result>(std::in_place, work());
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("the task failed: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("the task failed"));
  }
}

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
    state->waiter = park<BlockingResult<Result>>(std::move(handler));
    asio::post(*pool, [work = std::move(work), state]() mutable {
      BlockingResult<Result> result = run_catching(work);
      std::unique_ptr<PendingCompletionOf<BlockingResult<Result>>> waiter;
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

// Runs `work` on `pool` and resumes the awaiting coroutine on its own
// executor with the work's result, or with "the task failed: <what>" when the
// work threw. Cancelling the wait ends it at once with
// asio::error::operation_aborted; work already running goes on to its end on
// the pool and its result is discarded. `abandoned`, when given, is set when
// the wait is cancelled, so that work which can stop early (an HTTP exchange)
// may do so.
// Not a coroutine itself: callers keep the work in a named local and await
// the returned awaitable in a statement of its own (g++ 12 mishandles
// temporaries with destructors inside co_await expressions).
template <typename Work>
asio::awaitable<BlockingResult<std::invoke_result_t<Work&>>> run_blocking(
    asio::thread_pool& pool, Work work, std::shared_ptr<std::atomic<bool>> abandoned = nullptr) {
  using Result = BlockingResult<std::invoke_result_t<Work&>>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code, Result)>(
      detail::StartBlocking<Work>{&pool, std::move(work), std::move(abandoned)},
      asio::use_awaitable);
}

}  // namespace quorbel::async
