/*
 * Builds the app context on a separate thread with a chosen stack size and waits for it, so
 * callers see an ordinary blocking call. A thread that cannot start, an exception and a returned
 * error are all folded into one error text. generate_context_or_exit is the outermost step and
 * turns that text into a message on stderr and a process exit.
 */
#include "quorbel/config/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace quorbel::config {
namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

std::string thread_error(int code) {
  return "unable to create thread with 8MiB stack: " + std::string(std::strerror(code)) +
         " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& body) {
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0)
    return std::unexpected(thread_error(error));
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The thread gets only the address of body, which stays valid because this function joins before
  // it returns. pthread calls return their error code instead of setting errno.
  if (error == 0)
    error = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (error != 0)
    return std::unexpected(thread_error(error));
  pthread_join(thread, nullptr);
  return {};
}

std::expected<AppContext, std::string> run_generate_context_thread(
    const EmbeddedFiles& assets, const ContextThreadOptions& options) {
  // Still empty after the join means that building the context threw; a returned error is held
  // inside. The join also makes both variables readable here without a lock.
  std::optional<std::expected<AppContext, ConfigError>> built;
  std::string failure;
  const auto started = run_on_thread_with_stack(options.stack_bytes, [&] {
    // Nothing thrown may leave the thread: it would end the process unreported.
    try {
      built.emplace(generate_context(assets, options.generate));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!started)
    return std::unexpected(started.error());
  if (!built)
    return std::unexpected("generated configuration panicked during creation: " + failure);
  if (!*built)
    return std::unexpected("generated configuration panicked during creation: " +
                           built->error().text);
  return *std::move(*built);
}

AppContext generate_context_or_exit(const EmbeddedFiles& assets,
                                    const ContextThreadOptions& options) {
  auto context = run_generate_context_thread(assets, options);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    std::fflush(stderr);
    std::exit(kStartFailureExitCode);
  }
  return *std::move(context);
}

}  // namespace quorbel::config
