/*
 * Turns the updater's command line switches into calls of the updater, and their outcome into an
 * exit code: 0 for success, 1 for failure. The first argument picks the action, and the arguments
 * after it are its options. Failures end in failed, which prints them, and env.report may log them
 * as well.
 */
#include "update_switches.hpp"

#include <iostream>

#include "quorbel/service/update_task.hpp"

namespace quorbel::service {
namespace {

int failed(const std::string& error) {
  std::cerr << "quorbel-service: " << error << '\n' << std::flush;
  return 1;
}

int run_update(std::span<const std::string> arguments, const UpdaterEnvironment& env) {
  constexpr std::string_view kManifest = "--manifest=";
  UpdateOptions options;
  // Every argument is checked before any update work.
  for (const std::string& argument : arguments) {
    // "--manifest=/tmp/m.json" leaves "/tmp/m.json"; a repeated switch replaces the earlier value.
    if (argument == "--dry-run")
      options.dry_run = true;
    else if (argument.starts_with(kManifest))
      options.manifest = argument.substr(kManifest.size());
    else
      return failed("unknown argument " + argument);
  }
  auto checked = check_for_updates(options, env);
  if (!checked) {
    // A dry run's failure goes to standard error alone, without an event.
    if (!options.dry_run)
      env.report(EventKind::Warning, "Cannot check for updates: " + checked.error());
    return failed(checked.error());
  }
  return 0;
}

}  // namespace

std::optional<int> run_update_switch(std::span<const std::string> arguments,
                                     const UpdaterEnvironment& env) {
  // arguments[0] below needs at least one element.
  if (arguments.empty())
    return std::nullopt;
  const std::string& mode = arguments[0];
  const auto rest = arguments.subspan(1);
  if (mode == "--update")
    return run_update(rest, env);
  if (mode == "--install-update-task") {
    if (auto installed = install_update_task(env, rest); !installed) {
      env.report(EventKind::Warning, "Cannot schedule update checks: " + installed.error());
      return failed(installed.error());
    }
    return 0;
  }
  if (mode == "--remove-update-task") {
    if (auto removed = remove_update_task(env); !removed) {
      env.report(EventKind::Warning, "Cannot remove the update checks: " + removed.error());
      return failed(removed.error());
    }
    return 0;
  }
  // Nothing, unlike 0, tells the caller that no updater switch was given.
  return std::nullopt;
}

}  // namespace quorbel::service
