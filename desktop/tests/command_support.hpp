// What the command tests share: running one task to its end, and answers
// shown as text in failure messages.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <expected>
#include <ostream>
#include <string>

namespace std {
inline ostream& operator<<(ostream& out, const expected<string, string>& answer) {
  return out << (answer ? "value " + *answer : "failure " + answer.error());
}
}  // namespace std

namespace quorbel::desktop::testing {

// Runs one command task on `runtime` and waits for its answer.
template <class T>
T run(asio::thread_pool& runtime, asio::awaitable<T> op) {
  return asio::co_spawn(runtime, std::move(op), asio::use_future).get();
}

}  // namespace quorbel::desktop::testing
