#include "service_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <iostream>
#include <optional>

#include "quorbel/ipc/pipe_client.hpp"
#include "quorbel/platform/close_apps_event.hpp"
#include "quorbel/platform/service_notify.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/remove_dir/remove_dir.hpp"
#include "quorbel/service/known_folder.hpp"
#include "quorbel/service/reporting.hpp"
#include "update_switches.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::IoKind;

namespace {

using Clock = std::chrono::steady_clock;
using LoopResult = std::expected<void, IoError>;

// The one text for a failed call to the service manager's layer.
const char* const kServiceCallFailed = "a call to the service control manager failed";

IoError service_call_failed() {
  return IoError::fixed(IoKind::Other, kServiceCallFailed);
}

std::optional<platform::CloseAppsEvent> create_close_apps_event(const HostEnvironment& env) {
  auto event = platform::CloseAppsEvent::create(env.folders);
  if (!event) {
    env.report(EventKind::Warning, "Cannot create the event the installer closes the app with: " +
                                       event.error().text());
    return std::nullopt;
  }
  return std::move(*event);
}

PipeServerOptions pipe_options(const HostEnvironment& env, std::shared_ptr<Vault> vault,
                               Clock::time_point started) {
  PipeServerOptions options;
  options.socket_path = platform::service_pipe_path(env.folders);
  options.lock_path = platform::service_runtime_folder(env.folders) / "pipe.lock";
  options.started = started;
  options.limits = env.limits;
  options.report = env.report;
  options.identify = [check = env.client_check](int fd) { return identify_client(fd, check); };
  options.vault_op = [vault, locate = env.client_check.own_executable](
                         const ClientIdentity& client, const ipc::Request& request) {
    return run_vault_op(*vault, client, request, locate);
  };
  return options;
}

asio::awaitable<std::optional<IoError>> wait_for_stop(asio::signal_set& signals) {
  auto [error, number] =
      co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  (void)number;
  if (error)
    co_return IoError::os(error.value(), error.message());
  co_return std::nullopt;
}

// The pipe server, the reporting loop (which never ends) and the stop
// signal; the first to end ends the loop.
asio::awaitable<LoopResult> main_branches(PipeServer& server, asio::signal_set& signals,
                                          asio::awaitable<void> reporting) {
  using namespace asio::experimental::awaitable_operators;
  auto pipe = server.serve();
  auto stop = wait_for_stop(signals);
  auto outcome = co_await (std::move(pipe) || std::move(reporting) || std::move(stop));
  if (outcome.index() == 0)
    co_return std::unexpected(
        std::get<0>(std::move(outcome))
            .value_or(IoError::fixed(IoKind::Other, "the pipe server ended")));
  if (outcome.index() == 1)
    co_return std::unexpected(IoError::fixed(IoKind::Other, "the reporting loop ended"));
  if (auto failed = std::get<2>(outcome))
    co_return std::unexpected(std::move(*failed));
  co_return LoopResult{};
}

// One run's runtime: the single-threaded loop, the blocking pool and the stop
// signals. The pool is joined when it goes, so blocking work never outlives
// what it uses. Teardown order: run_loop stops the loop; the pipe server,
// made after the runtime, goes first and joins its identification threads
// (their results are posted to the stopped loop, which still exists); then
// this pool is stopped and joined, and last the loop is destroyed with the
// connections' tasks still in it.
struct Runtime {
  explicit Runtime(std::size_t blocking_threads) : pool(blocking_threads), signals(io) {}
  ~Runtime() {
    pool.stop();
    pool.join();
  }
  asio::io_context io{1};
  asio::thread_pool pool;
  asio::signal_set signals;
};

// The first-instance lock in the runtime folder: taken before the run writes
// anything that belongs to the running service (its record, its socket).
std::expected<platform::UniqueFd, IoError> take_first_instance(const HostEnvironment& env) {
  auto folder = platform::prepare_service_runtime_folder(env.folders);
  if (!folder)
    return std::unexpected(folder.error());
  return take_instance_lock(*folder / "pipe.lock");
}

// Binds the pipe server with the lock already held: once this succeeds the
// pipe listens, and clients that connect wait for the loop.
std::expected<PipeServer, IoError> bind_pipe(Runtime& runtime, const HostEnvironment& env,
                                             std::shared_ptr<Vault> vault,
                                             Clock::time_point started, platform::UniqueFd lock) {
  return PipeServer::bind(runtime.io, runtime.pool, pipe_options(env, std::move(vault), started),
                          std::move(lock));
}

// Runs the main loop on the runtime until it ends, then drops every task.
LoopResult run_loop(Runtime& runtime, PipeServer& server, const HostEnvironment& env,
                    std::shared_ptr<Vault> vault) {
  std::optional<LoopResult> result;
  ReportingOptions reporting = env.reporting;
  reporting.report = env.report;
  asio::co_spawn(runtime.io,
                 main_branches(server, runtime.signals,
                               run_reporting(vault, runtime.pool, std::move(reporting))),
                 [&](std::exception_ptr failure, LoopResult outcome) {
                   result = failure ? LoopResult(std::unexpected(
                                          IoError::fixed(IoKind::Other, "the main loop failed")))
                                    : std::move(outcome);
                   runtime.io.stop();
                 });
  runtime.io.run();
  // The backend calls still running on the pool are cut, so that the pool's
  // join does not wait for their time-outs (the stop's own time is short).
  vault->stop();
  return result.value_or(std::unexpected(IoError::fixed(IoKind::Other, "the main loop failed")));
}

std::expected<void, IoError> write_record(const HostEnvironment& env, platform::ServiceState state,
                                          std::uint32_t exit_code) {
  platform::ServiceRegistry registry(env.folders);
  platform::ServiceRecord record;
  if (auto old = registry.query(platform::kServiceName))
    record.failure_actions = old->failure_actions;
  record.state = state;
  const bool running = state == platform::ServiceState::Running;
  record.process_id = running ? static_cast<std::uint32_t>(::getpid()) : 0;
  record.controls_accepted = running ? platform::kAcceptStop | platform::kAcceptShutdown : 0;
  record.exit_code = exit_code;
  return registry.write(platform::kServiceName, record);
}

std::uint32_t exit_code_of(const IoError& error) {
  const auto code = error.os_code();
  return code && *code > 0 && *code < 256 ? static_cast<std::uint32_t>(*code) : 1;
}

void error_line(const std::string& error) {
  std::cerr << "quorbel-service: " << error << '\n' << std::flush;
}

std::expected<void, std::string> configure_recovery(HostEnvironment& env) {
  platform::ServiceRegistry registry(env.folders);
  platform::ServiceRecord record;
  if (auto old = registry.query(platform::kServiceName))
    record = *old;
  else if (old.error().kind() != IoKind::NotFound)
    return std::unexpected(std::string(kServiceCallFailed));
  record.failure_actions = recovery_actions();
  if (!registry.write(platform::kServiceName, record))
    return std::unexpected(std::string(kServiceCallFailed));
  return {};
}

}  // namespace

platform::FailureActions recovery_actions() {
  using platform::FailureAction;
  using platform::FailureActionType;
  return {86400,
          {FailureAction{FailureActionType::Restart, 5000},
           FailureAction{FailureActionType::Restart, 5000},
           FailureAction{FailureActionType::Restart, 60000}},
          true};
}

std::expected<void, IoError> run_console(HostEnvironment& env) {
  const auto started = Clock::now();
  auto lock = take_first_instance(env);
  if (!lock)
    return std::unexpected(lock.error());
  const auto event = create_close_apps_event(env);
  auto vault = env.load_vault();
  if (!vault)
    return std::unexpected(vault.error());
  Runtime runtime(env.blocking_threads);
  // Ctrl-C, and a plain kill, end the console run.
  std::error_code error;
  runtime.signals.add(SIGINT, error);
  if (!error)
    runtime.signals.add(SIGTERM, error);
  if (error)
    return std::unexpected(IoError::os(error.value(), error.message()));
  auto server = bind_pipe(runtime, env, *vault, started, std::move(*lock));
  if (!server)
    return std::unexpected(server.error());
  return run_loop(runtime, *server, env, std::move(*vault));
}

int run_as_service(HostEnvironment& env) {
  const auto started = Clock::now();
  if (!platform::started_by_service_manager()) {
    error_line("cannot start the service dispatcher: " + std::string(kServiceCallFailed) +
               " (not started by the service manager; use --console)");
    return 1;
  }
  // The stop control: SIGTERM, caught from here on; one that arrives before
  // the loop waits is kept and ends the loop at once.
  Runtime runtime(env.blocking_threads);
  std::error_code error;
  runtime.signals.add(SIGTERM, error);
  if (error) {
    env.report(EventKind::Warning, "The service failed: " + service_call_failed().text());
    return 1;
  }
  // Another instance serving: this one stops at once and writes no record,
  // since the record belongs to the instance that runs.
  auto lock = take_first_instance(env);
  if (!lock) {
    env.report(EventKind::Warning, "Stopping after an error: " + lock.error().text());
    return static_cast<int>(exit_code_of(lock.error()));
  }
  std::optional<platform::CloseAppsEvent> event = create_close_apps_event(env);
  std::optional<IoError> failure;
  if (auto vault = env.load_vault(); !vault) {
    failure = vault.error();
  } else if (auto server = bind_pipe(runtime, env, *vault, started, std::move(*lock)); !server) {
    failure = server.error();
  } else if (!write_record(env, platform::ServiceState::Running, 0) ||
             !platform::notify_service_manager("READY=1\nMAINPID=" + std::to_string(::getpid()))) {
    // Running and READY only once the pipe listens.
    failure = service_call_failed();
  } else if (auto ended = run_loop(runtime, *server, env, std::move(*vault)); !ended) {
    failure = ended.error();
  }
  std::uint32_t exit_code = 0;
  if (failure) {
    env.report(EventKind::Warning, "Stopping after an error: " + failure->text());
    exit_code = exit_code_of(*failure);
  }
  (void)platform::notify_service_manager(
      exit_code == 0 ? "STOPPING=1" : "STOPPING=1\nERRNO=" + std::to_string(exit_code));
  const bool stopped = write_record(env, platform::ServiceState::Stopped, exit_code).has_value();
  event.reset();
  if (!stopped)
    env.report(EventKind::Warning, "The service failed: " + service_call_failed().text());
  // A non-zero code lets systemd apply the recovery settings.
  return static_cast<int>(exit_code);
}

std::expected<void, std::string> remove_service_data(HostEnvironment& env) {
  auto base = known_folder_path(env.folders, platform::KnownFolder::ServiceAppData);
  if (!base)
    return std::unexpected(base.error().text());
  const std::filesystem::path folder = *base / "Quorbel";
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (error || !std::filesystem::exists(status))
    return {};
  if (!remove_dir::is_plain_folder(folder))
    return std::unexpected(folder.string() + " is not a plain folder, left alone");
  const std::string aside = "Quorbel.removing-" + std::to_string(::getpid());
  if (auto removed = remove_dir::move_aside_beside_and_remove(folder, aside); !removed)
    return std::unexpected(removed.error());
  env.report(EventKind::Information, "Removed " + folder.string() + ".");
  return {};
}

int run_program(std::span<const std::string> arguments, HostEnvironment& env) {
  if (arguments.empty())
    return run_as_service(env);
  const std::string& mode = arguments[0];
  if (mode == "--console") {
    if (auto run = run_console(env); !run) {
      error_line(run.error().text());
      return 1;
    }
    return 0;
  }
  if (mode == "--configure-recovery") {
    if (auto configured = configure_recovery(env); !configured) {
      env.report(EventKind::Warning,
                 "Cannot have Windows restart the service: " + configured.error());
      error_line(configured.error());
      return 1;
    }
    return 0;
  }
  if (mode == "--forget-device") {
    auto done =
        ipc::call<ipc::Done>(ipc::service_pipe(env.folders), {ipc::Request::ForgetDevice{}});
    if (!done)
      env.report(EventKind::Warning,
                 "The service did not forget the device login (" +
                     ipc::pipe_error_text(done.error()) +
                     "). The machine key is left in the service's key store, and its credential "
                     "enabled on the backend until the device is removed there.");
    return 0;
  }
  if (mode == "--reset-enrollment") {
    auto done = ipc::call<ipc::Done>(ipc::service_pipe(env.folders), {ipc::Request::Reset{}});
    if (!done) {
      error_line(ipc::pipe_error_text(done.error()));
      return 1;
    }
    std::cout << "The device login is reset.\n" << std::flush;
    return 0;
  }
  if (mode == "--remove-service-data") {
    if (auto removed = remove_service_data(env); !removed) {
      env.report(EventKind::Warning, "Cannot remove the service's data: " + removed.error());
      error_line(removed.error());
      return 1;
    }
    return 0;
  }
  if (auto updated = run_update_switch(arguments, env.updater))
    return *updated;
  error_line("unknown argument " + mode);
  return 1;
}

}  // namespace quorbel::service
