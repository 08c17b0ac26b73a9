// Building the configuration at start, on a thread of its own with an 8 MiB
// stack, and the start's exit when that fails.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "quorbel/config/app_context.hpp"

namespace quorbel::config {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kStartFailureExitCode = 101;

// Runs `body` on a new thread with a stack of `stack_bytes` and joins it. The
// failure text is "unable to create thread with 8MiB stack: " and the system's
// error when the thread cannot be made.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const std::function<void()>& body);

struct ContextThreadOptions {
  GenerateOptions generate;
  // Tests only: a stack the system cannot give, to see the start fail.
  std::size_t stack_bytes = kContextThreadStack;
};

// generate_context on its own thread, joined. The failure is the line the
// start writes to standard error.
std::expected<AppContext, std::string> run_generate_context_thread(
    const EmbeddedFiles& assets, const ContextThreadOptions& options = {});

// For the program's entry: the context, or the failure line on standard error
// and the end of the process with exit code 101.
AppContext generate_context_or_exit(const EmbeddedFiles& assets,
                                    const ContextThreadOptions& options = {});

}  // namespace quorbel::config
