// Test keys and operations that answer from the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <utility>

#include "quorbel/async/blocking.hpp"
#include "quorbel/testing/async_support.hpp"

namespace quorbel::testing {

// `work` on `pool`, a thrown exception's text as its failure.
inline asio::awaitable<TextResult> on_pool(asio::thread_pool& pool,
                                           std::function<TextResult()> work) {
  auto running = async::run_blocking(pool, std::move(work));
  auto result = co_await std::move(running);
  if (!result)
    co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace quorbel::testing
