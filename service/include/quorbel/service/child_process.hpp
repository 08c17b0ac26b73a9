// Starting the system's helper programs without a shell: one waited for
// with its output captured, one left to run on its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::service {

struct Finished {
  int exit_code = 0;  // 128 + the signal's number for a killed process
  std::string standard_error;
};

// Runs `program` with `arguments`, standard input the null device, standard
// output captured and dropped, standard error captured; waits for its end.
std::expected<Finished, platform::IoError> run_and_wait(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments);

// Starts `program` in a session of its own with every standard stream on the
// null device, so it outlives the caller and its process group; with
// `own_session` false, in the caller's session. Neither waited for nor reaped.
std::expected<void, platform::IoError> start_detached(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      bool own_session);

}  // namespace quorbel::service
