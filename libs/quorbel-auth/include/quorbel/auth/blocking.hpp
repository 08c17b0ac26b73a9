// Runs blocking work on a blocking pool and awaits it from a coroutine.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "quorbel/auth/detail/pending_completion.hpp"

namespace quorbel::auth {

namespace detail {

template <typename R>
struct BlockingState {
  std::mutex mutex;
  std::unique_ptr<PendingCompletion> waiter;
  std::optional<R> result;
};

template <typename R>
struct AbandonBlocking {
  std::weak_ptr<BlockingState<R>> state;
  void operator()(asio::cancellation_type type) const {
    if (!ends_wait(type))
      return;
    const auto shared = state.lock();
    if (!shared)
      return;
    std::unique_ptr<PendingCompletion> waiter;
    {
      const std::lock_guard hold(shared->mutex);
      waiter = std::move(shared->waiter);
    }
    if (waiter)
      waiter->complete(asio::error::operation_aborted);
  }
};

}  // namespace detail

// Runs `work` on `pool` and gives its result. Cancelling the wait ends it at
// once with asio::error::operation_aborted; work already running goes on to
// its end on the pool and its result is discarded.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(asio::thread_pool& pool, Work work) {
  using Result = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<Result>);
  auto state = std::make_shared<detail::BlockingState<Result>>();
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      [&pool, &work, state](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.template emplace<detail::AbandonBlocking<Result>>(
              detail::AbandonBlocking<Result>{state});
        {
          const std::lock_guard hold(state->mutex);
          state->waiter = detail::park(std::move(handler));
        }
        asio::post(pool, [work = std::move(work), state]() mutable {
          Result result = work();
          std::unique_ptr<detail::PendingCompletion> waiter;
          {
            const std::lock_guard hold(state->mutex);
            if (state->waiter) {
              state->result.emplace(std::move(result));
              waiter = std::move(state->waiter);
            }
          }
          if (waiter)
            waiter->complete({});
        });
      },
      asio::use_awaitable);
  co_return std::move(*state->result);
}

}  // namespace quorbel::auth
