/*
 * Runs one update check from start to end: folders, lock, settings and state, manifest, choice of
 * release, installation and the record of the result. check_for_updates does the outer part and
 * hands folders and state over in a Run; update_steps decides and installs, changing the attempt
 * inside that Run. The lock comes before the state is read, so reading, changing and saving it all
 * happen under one lock. A dry run prints the choice instead of installing it.
 */
#include "quorbel/service/updater.hpp"

#include <iostream>

#include "quorbel/ipc/pipe_client.hpp"
#include "quorbel/service/updater_dir.hpp"

#ifndef QUORBEL_PRODUCT_VERSION
#define QUORBEL_PRODUCT_VERSION ""
#endif
#ifndef QUORBEL_PRODUCTION_ORIGIN
#define QUORBEL_PRODUCTION_ORIGIN "https://api.quorbel.no"
#endif

namespace quorbel::service {

namespace {

struct Run {
  // Both references point at the arguments of check_for_updates, so a Run must not outlive that
  // call.
  const UpdateOptions& options;
  const UpdaterEnvironment& env;
  UpdaterFolders dirs;
  State state;
};

// Steps 8 to 11: the outcome of the update itself.
std::expected<void, std::string> update_steps(Run& run, const std::string& source) {
  const UpdaterEnvironment& env = run.env;
  auto installed = read_installed_version(env);
  if (!installed)
    return std::unexpected(installed.error());
  auto manifest = fetch_manifest(source, env.http);
  if (!manifest)
    return std::unexpected(manifest.error());
  const std::optional<std::string> tenant = env.tenant ? env.tenant(env.folders) : std::nullopt;
  const unsigned bucket = rollout_bucket(run.state.install_id.value_or(""));
  const std::optional<Choice> choice = choose_release(*manifest, bucket, tenant, *installed);
  // Comes before the test for an empty choice, so the printed text also covers a run that finds
  // nothing to install.
  if (run.options.dry_run) {
    std::ostream& out = env.out ? *env.out : std::cout;
    out << dry_run_text(*installed, tenant, bucket, choice) << std::flush;
    return {};
  }
  if (!choice)
    return {};
  // A running desktop program would hold the files the installer replaces;
  // the next scheduled run tries again.
  if (desktop_program_running(env.process_root))
    return {};
  const std::uint64_t now = env.now();
  const std::string v = version_text(choice->version);
  if (retry_pending(run.state.attempt, v, now))
    return {};
  // Counted before the installation, so a failing install_release still leaves its attempt in the
  // state, which check_for_updates saves after success and failure alike. The retry test above has
  // to see the earlier attempt, not this one.
  run.state.attempt = next_attempt(run.state.attempt, v, now);
  InstallContext context{env.folders, env.trust, {env.http, env.package_limit}, env.report};
  return install_release(context, run.dirs.updater, *choice, *installed);
}

}  // namespace

std::string built_in_version() {
  return QUORBEL_PRODUCT_VERSION;
}

std::string default_manifest_url() {
  return std::string(QUORBEL_PRODUCTION_ORIGIN) + "/open/windows/releases.json";
}

std::uint64_t unix_now_secs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 gives 0; a plain cast would turn -1 into 18446744073709551615.
  return now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

std::optional<std::string> service_tenant(const platform::Folders& folders) {
  auto status = ipc::call<ipc::Status>(ipc::service_pipe(folders), {ipc::Request::Status{}});
  if (!status)
    return std::nullopt;
  return status->tenant_id;
}

std::expected<Version, std::string> read_installed_version(const UpdaterEnvironment& env) {
  return parse_version(env.installed_version);
}

// Gives the text to report, or nothing if the previous outcome failed with the same text. The
// outcomes A, A, success, A give a report, silence, silence and a report, because success clears
// the remembered text.
std::optional<std::string> record_failure(State& state,
                                          const std::expected<void, std::string>& outcome) {
  if (outcome) {
    state.last_failure.reset();
    return std::nullopt;
  }
  const bool repeated = state.last_failure == outcome.error();
  state.last_failure = outcome.error();
  if (repeated)
    return std::nullopt;
  return outcome.error();
}

std::expected<void, std::string> check_for_updates(const UpdateOptions& options,
                                                   const UpdaterEnvironment& env) {
  // 1. Folders.
  auto dirs = prepare_updater_dirs(env.folders);
  if (!dirs)
    return std::unexpected(dirs.error().text());
  // 2. Lock, held until the run returns.
  auto lock = take_update_lock(dirs->updater);
  if (!lock)
    return std::unexpected(lock.error().text());
  // An empty optional inside a successful result means that another holder has the lock. A
  // scheduled run ends quietly then, while a dry run has to tell its caller why it prints nothing.
  if (!*lock) {
    if (options.dry_run)
      return std::unexpected(std::string("another update is running"));
    return {};
  }
  // 3. Settings, 4. state with its install id.
  auto settings = load_settings(dirs->updater, env.report);
  if (!settings)
    return std::unexpected(settings.error().text());
  auto state = load_update_state(dirs->updater, env.report);
  if (!state)
    return std::unexpected(state.error().text());
  const auto state_path = dirs->updater / "state.json";
  if (!state->install_id) {
    auto id = new_install_id();
    if (!id)
      return std::unexpected(id.error().text());
    state->install_id = std::move(*id);
    // Saved at once, in a dry run too, so that the id and the rollout bucket derived from it stay
    // the same even if a later step ends the run.
    if (auto saved = save_update_state(state_path, *state); !saved)
      return std::unexpected(saved.error().text());
  }
  // 5. The manifest source.
  const std::string source =
      options.manifest ? *options.manifest : settings->manifest_url.value_or(env.manifest_url);
  // Leaves dirs and state moved-from: from here on use run.dirs and run.state. state_path is a
  // separate copy and stays valid.
  Run run{options, env, std::move(*dirs), std::move(*state)};

  // Starts as success, so a run that finds the installer busy goes through record_failure as a
  // success.
  std::expected<void, std::string> outcome;
  if (!options.dry_run && installer_busy(env.folders)) {
    // 6. Another installation runs: nothing installed, no package touched.
  } else {
    // 7. Old packages go before anything new arrives.
    if (!options.dry_run)
      remove_old_packages(run.dirs.updater);
    outcome = update_steps(run, source);
    if (options.dry_run)
      return outcome;
  }
  // 12. The failure record, 13. the state.
  if (auto text = record_failure(run.state, outcome))
    env.report(EventKind::Warning, "Checking for updates failed: " + *text);
  // A failed update has been reported by now and still ends this function in success; at this
  // point just a failed save is returned as an error.
  if (auto saved = save_update_state(state_path, run.state); !saved)
    return std::unexpected(saved.error().text());
  return {};
}

}  // namespace quorbel::service
