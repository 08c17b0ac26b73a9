/*
 * Exercises run_blocking with a real one-thread pool while the test thread drives the awaiting
 * coroutine on an io_context. await_on wraps the work to record where it ran and where the
 * coroutine resumed, and settle_until drives the io_context until the outcome is done. The cases
 * are a plain result, a thrown exception and a cancelled wait.
 */
#include "quorbel/async/blocking.hpp"

#include <gtest/gtest.h>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorbel/testing/async_support.hpp"

namespace quorbel::async {
namespace {

using testing::settle_until;
using testing::start;

struct Seen {
  BlockingResult<std::string> result;
  std::thread::id worked_on;
  std::thread::id resumed_on;
};

asio::awaitable<Seen> await_on(asio::thread_pool& pool, std::function<std::string()> work,
                               std::shared_ptr<std::atomic<bool>> abandoned = nullptr) {
  // Shared: a cancelled wait leaves this frame while the work goes on.
  auto worked_on = std::make_shared<std::thread::id>();
  auto run = [worked_on, work = std::move(work)] {
    *worked_on = std::this_thread::get_id();
    return work();
  };
  auto running = run_blocking(pool, std::move(run), std::move(abandoned));
  Seen seen;
  seen.result = co_await std::move(running);
  // The pool thread wrote this before it completed the wait, so the id is in place by now; a
  // cancelled wait throws above and does not get here.
  seen.worked_on = *worked_on;
  seen.resumed_on = std::this_thread::get_id();
  co_return seen;
}

TEST(RunBlocking, WorksOnThePoolAndResumesOnTheCallersExecutor) {
  asio::io_context io;
  asio::thread_pool pool(1);
  auto outcome = start(io, await_on(pool, [] { return std::string("done"); }));
  ASSERT_TRUE(settle_until(io, [&] { return outcome->done(); }));
  ASSERT_TRUE(outcome->value);
  const Seen& seen = *outcome->value;
  EXPECT_EQ(seen.result, "done");
  EXPECT_NE(seen.worked_on, std::this_thread::get_id());
  EXPECT_EQ(seen.resumed_on, std::this_thread::get_id());
}

TEST(RunBlocking, AThrownExceptionBecomesAnErrorValue) {
  struct Case {
    const char* name;
    std::function<std::string()> work;
    std::string error;
  };
  // An int is no std::exception, so the second case reaches the catch-all and has no what() to
  // append.
  const Case cases[] = {
      {"standard", []() -> std::string { throw std::runtime_error("disk gone"); },
       "the task failed: disk gone"},
      {"other", []() -> std::string { throw 42; }, "the task failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    asio::thread_pool pool(1);
    auto outcome = start(io, await_on(pool, c.work));
    ASSERT_TRUE(settle_until(io, [&] { return outcome->done(); }));
    // The coroutine itself ends normally: the failure arrives as a value inside the result, not as
    // an exception from the await.
    ASSERT_TRUE(outcome->value);
    ASSERT_FALSE(outcome->value->result);
    EXPECT_EQ(outcome->value->result.error(), c.error);
  }
}

TEST(RunBlocking, ACancelledWaitEndsAtOnceAndTheWorkRunsOn) {
  asio::io_context io;
  asio::thread_pool pool(1);
  std::promise<void> release;
  // Shared because std::function needs a copyable callable, and a plain std::future can only be
  // moved.
  auto released = release.get_future().share();
  std::atomic<bool> finished = false;
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  asio::cancellation_signal cancel;
  auto outcome = start(io,
                       await_on(
                           pool,
                           [released, &finished] {
                             released.wait();
                             finished = true;
                             return std::string("late");
                           },
                           abandoned),
                       cancel.slot());
  // Brings the coroutine to its wait first, so that the cancellation reaches the handler
  // run_blocking installed, which is what sets abandoned.
  testing::settle(io);
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(settle_until(io, [&] { return outcome->done(); }));
  EXPECT_TRUE(outcome->threw);  // operation_aborted
  EXPECT_TRUE(*abandoned);
  // The work is still blocked on released, so the wait has ended without it.
  EXPECT_FALSE(finished);
  release.set_value();
  // Joining after the release lets the work finish; in the other order it would block forever. It
  // also keeps finished alive for as long as the lambda refers to it.
  pool.join();
  EXPECT_TRUE(finished);
  testing::settle(io);
}

}  // namespace
}  // namespace quorbel::async
