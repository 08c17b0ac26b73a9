// Running coroutines step by step on one io_context, and scripted asynchronous
// operations whose answers the test gives when it chooses.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorbel::testing {

// Runs every handler that is ready, until none is.
inline void settle(asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

// Runs handlers, also those that other threads post, until `done` holds.
template <typename Predicate>
bool settle_until(asio::io_context& io, Predicate done) {
  for (int slice = 0; slice < 500 && !done(); ++slice) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  return done();
}

template <typename T>
struct Outcome {
  std::optional<T> value;
  bool threw = false;
  bool done() const { return value.has_value() || threw; }
};

template <typename T>
std::shared_ptr<Outcome<T>> start(asio::io_context& io, asio::awaitable<T> op,
                                  asio::cancellation_slot slot = {}) {
  auto outcome = std::make_shared<Outcome<T>>();
  asio::co_spawn(io, std::move(op),
                 asio::bind_cancellation_slot(slot, [outcome](std::exception_ptr error, T value) {
                   if (error)
                     outcome->threw = true;
                   else
                     outcome->value = std::move(value);
                 }));
  return outcome;
}

using TextResult = std::expected<std::string, std::string>;

// An asynchronous operation the test scripts: answered at once from `script`
// (or with `fallback(n)`) unless `hold` is set, in which case every call
// waits until the test answers it.
class ScriptedOp {
 public:
  struct Call {
    explicit Call(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<TextResult> answer;
    bool abandoned = false;
  };

  bool hold = false;
  std::deque<TextResult> script;
  std::vector<std::shared_ptr<Call>> calls;
  std::string prefix = "value-";

  std::size_t count() const { return calls.size(); }

  void answer(std::size_t index, TextResult result) {
    calls.at(index)->answer = std::move(result);
    calls.at(index)->timer.cancel();
  }

  asio::awaitable<TextResult> run() {
    auto call = std::make_shared<Call>(co_await asio::this_coro::executor);
    calls.push_back(call);
    if (!hold) {
      if (!script.empty()) {
        TextResult next = std::move(script.front());
        script.pop_front();
        co_return next;
      }
      co_return prefix + std::to_string(calls.size());
    }
    call->timer.expires_at(asio::steady_timer::time_point::max());
    std::error_code ignored;
    co_await call->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!call->answer) {
      call->abandoned = true;
      throw std::system_error(asio::error::operation_aborted);
    }
    co_return *call->answer;
  }
};

}  // namespace quorbel::testing
