// Runs blocking work on the blocking pool and resumes the awaiting coroutine
// on its own executor. An exception thrown by the work (which ends the task
// abnormally) comes back as its text.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace quorbel::service {

// Not a coroutine itself: callers keep the work in a named local and await
// the returned awaitable in a statement of its own (g++ 12 mishandles
// temporaries with destructors inside co_await expressions).
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::expected<R, std::string>> run_blocking(asio::thread_pool& pool,
                                                            asio::any_io_executor executor,
                                                            F work) {
  using Result = std::expected<R, std::string>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [&pool, executor](auto handler, F task) {
        asio::post(
            pool, [handler = std::move(handler), task = std::move(task), executor]() mutable {
              Result result = [&]() -> Result {
                try {
                  return Result(std::in_place, task());
                } catch (const std::exception& error) {
                  return std::unexpected(std::string("the task failed: ") + error.what());
                } catch (...) {
                  return std::unexpected(std::string("the task failed"));
                }
              }();
              asio::post(executor,
                         [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                         });
            });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace quorbel::service
