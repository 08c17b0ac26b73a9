// The updater's switches of the service program: `--update`,
// `--install-update-task` and `--remove-update-task`.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "quorbel/service/updater.hpp"

namespace quorbel::service {

// The exit code when the first argument is one of the updater's switches,
// else nothing.
std::optional<int> run_update_switch(std::span<const std::string> arguments,
                                     const UpdaterEnvironment& environment);

}  // namespace quorbel::service
