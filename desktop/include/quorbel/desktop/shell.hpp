// The shell engine: the one window "main" with its web view on the embedded
// web interface, the plugins' scripts, the invoke bridge and the single
// running instance. A small non-virtual interface; each operating system's
// backend lives in one file of its own (shell_gtk.cpp here).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorbel/config/app_context.hpp"
#include "quorbel/desktop/dispatcher.hpp"
#include "quorbel/desktop/layout.hpp"

namespace quorbel::desktop {

class Shell;

struct ShellOptions {
  // Where the web view keeps its profile (databases, workers) and its caches.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  // The application identifier under which a second start finds the first.
  std::string application_id;
  // Where an address for the user's browser goes; empty: the system's
  // browser (through the desktop portal where there is one).
  std::function<void(const std::string& address)> open_in_browser;
#ifdef QUORBEL_TEST_SEAMS
  // Test builds only: a script run in the app's top frame after the
  // program's own, and the file that the test handler "quorbelTest" appends
  // each message of the page to, one line each.
  std::optional<std::filesystem::path> test_script;
  std::optional<std::filesystem::path> test_report;
#endif
};

struct ShellHandlers {
  // A native command of the page, on the main thread.
  std::function<Dispatch(CommandCall&)> on_command;
  // Once, on the main thread, after the window is made (the tray, the
  // listener); a failure ends the start with exit code 101.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  // Asked when the window is closed: true quits (exit code 0) instead of
  // hiding, as when no tray could bring the window back.
  std::function<bool()> close_quits;
};

class Shell {
 public:
  Shell(const config::AppContext& context, ShellOptions options);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Runs the application on this (the main) thread until it exits; the exit
  // code. A second start hands over to the first and gives 0; no display, a
  // shell that cannot start or a failed setup give 101 with a line on
  // standard error.
  int run(ShellHandlers handlers);

  // Any thread: ends the application with `code`; the first request wins.
  void exit(int code);
  // Any thread: runs `work` on the main thread.
  void on_main(std::function<void()> work);

  // Main thread only.
  void show_main_window();
  void hide_main_window();
  std::expected<std::pair<OuterSize, double>, std::string> main_window_metrics();

  struct Backend;

 private:
  std::unique_ptr<Backend> backend_;
};

// The plugin commands of the shell that the page may call: the permission
// data's grant for window "main" decides; the others are refused with this
// text.
std::string command_not_allowed(std::string_view name);

}  // namespace quorbel::desktop
