/*
 * Checks building the context on a thread of its own with a chosen stack size.
 * run_on_thread_with_stack runs a function there or reports why no thread could be made;
 * run_generate_context_thread returns the context or a one-line error; generate_context_or_exit
 * turns either failure into a message on standard error and exit status 101. Calls that end the
 * process run as death tests in a child process.
 */
#include "quorbel/config/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace quorbel::config {
namespace {

TEST(ContextThread, RunsTheBodyOnAThreadWithAn8MiBStack) {
  std::size_t stack = 0;
  std::thread::id body_thread;
  // The body writes to locals of this test by reference. Reading them afterwards relies on the
  // call returning only once the body has finished.
  const auto ran = run_on_thread_with_stack(kContextThreadStack, [&] {
    pthread_attr_t attr;
    // A failed assertion leaves only this lambda. The stack size then stays 0 and the comparison
    // below fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    body_thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(kContextThreadStack, 8'388'608u);
  // At least, not exactly, because the system may round a stack size up. The constant is 8 x 1024
  // x 1024 = 8388608 bytes.
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(ContextThread, ReportsAThreadThatCannotBeMade) {
  bool ran = false;
  // Far more address space than any machine can give a stack.
  const auto result = run_on_thread_with_stack(std::size_t{1} << 46, [&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("unable to create thread with 8MiB stack: "))
      << result.error();
  // The body must not run on the calling thread as a substitute when no thread can be made.
  EXPECT_FALSE(ran);
}

TEST(ContextThread, BuildsTheContext) {
  const auto context = run_generate_context_thread(embedded_web_files());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->app_config.version, "1.1.2");
  EXPECT_NE(context->window("main"), nullptr);
}

TEST(ContextThread, AFailedBuildIsOneLine) {
  const auto context =
      run_generate_context_thread(embedded_web_files(), {.generate = {.package_version = "x"}});
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(),
            "generated configuration panicked during creation: invalid semantic version: x");
}

class ContextThreadExit : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for the child instead of only forking,
  // which matters for code that creates threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ContextThreadExit, AFailedBuildEndsTheProcessWith101) {
  // The pattern is matched against the child's standard error. Its anchors require the message and
  // one newline to be the whole output.
  EXPECT_EXIT(
      generate_context_or_exit(embedded_web_files(), {.generate = {.package_version = "1.1"}}),
      ::testing::ExitedWithCode(101),
      "^generated configuration panicked during creation: invalid semantic version: "
      "1\\.1\n$");
}

TEST_F(ContextThreadExit, AThreadThatCannotBeMadeEndsTheProcessWith101) {
  EXPECT_EXIT(generate_context_or_exit(embedded_web_files(),
                                       {.generate = {}, .stack_bytes = std::size_t{1} << 46}),
              ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+\n$");
}

TEST_F(ContextThreadExit, ASuccessfulBuildReturnsTheContext) {
  // On success the function returns, so the statement has to end the child itself. Status 0 stands
  // for the right product name, and "^$" demands that nothing was written to standard error.
  EXPECT_EXIT(
      {
        const AppContext context = generate_context_or_exit(embedded_web_files());
        std::exit(context.app_config.product_name == "Quorbel" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace quorbel::config
