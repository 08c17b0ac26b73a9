// The desktop application's start: the configuration, the pipe broker, the
// shell with its plugins, the command dispatcher and the setup hook.
#pragma once

#include "quorbel/platform/folders.hpp"

namespace quorbel::desktop {

// The machine's folder table (in test builds, under QUORBEL_TEST_ROOT when
// it is set).
platform::Folders machine_folders();

// Never returns while the application runs; the process's exit code.
int run();

// Windows registers for a restart after an installer closed the program;
// Linux has no such facility, so this is a recorded no-op.
void register_application_restart();

}  // namespace quorbel::desktop
