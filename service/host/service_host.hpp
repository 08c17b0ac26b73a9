// The service program's host: its switches, the console run and the service
// run (the service registry's record, SIGTERM as stop, systemd's
// notifications), and the main loop of the pipe server beside the stop
// signal.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "client_check.hpp"
#include "pipe_server.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/service/reporting.hpp"
#include "quorbel/service/updater.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

// What the host works with; the program builds it from the machine (or, in
// test builds, from a temporary root), tests replace parts.
struct HostEnvironment {
  platform::Folders folders = platform::Folders::standard();
  std::function<std::expected<std::shared_ptr<Vault>, platform::IoError>()> load_vault;
  ClientCheck client_check;
  PipeLimits limits;
  EventReporter report = report_event;
  // Large enough that 32 connections waiting on the vault cannot starve the
  // identification of the others.
  std::size_t blocking_threads = 40;
  // The update run and the update task's switches.
  UpdaterEnvironment updater;
  // The reporting loop's sources and clocks (its events go to `report`).
  ReportingOptions reporting;
};

// The service's failure actions: reset after a day, restart after 5 s, 5 s
// and 60 s, also after a stop with a non-zero exit code.
platform::FailureActions recovery_actions();

// The program: the first argument chooses the mode; returns the exit code.
int run_program(std::span<const std::string> arguments, HostEnvironment& environment);

// The modes, each as the program runs it.
std::expected<void, platform::IoError> run_console(HostEnvironment& environment);
int run_as_service(HostEnvironment& environment);
std::expected<void, std::string> remove_service_data(HostEnvironment& environment);

}  // namespace quorbel::service
