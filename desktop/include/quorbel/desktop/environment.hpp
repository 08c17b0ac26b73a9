// Clearing the variables that would steer the web view or load code into the
// program before the shell starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbel::desktop {

// True for a variable name the start removes: the web-view override prefix
// "WEBVIEW2_" (exact case), the web view's automation and remote-inspector
// switches, and the variables through which GTK, GIO or WebKit load modules
// or bundles into the process.
bool is_scrubbed_variable(std::string_view name);

// The names of the process environment that is_scrubbed_variable picks.
std::vector<std::string> scrubbed_variables(char** environment);

// Removes them from the process environment (and so from every process it
// starts, the web view's among them). Nothing is logged.
void scrub_webview_environment();

}  // namespace quorbel::desktop
