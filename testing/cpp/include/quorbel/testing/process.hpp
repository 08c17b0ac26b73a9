// Running other programs from tests and benchmarks: spawning with the
// standard streams on files, environments, exit codes and reading outputs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/testing/temp_folder.hpp"  // read_text

extern char** environ;

namespace quorbel::testing {

namespace fs = std::filesystem;

// The standard output of a shell command (test code only).
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// This process's environment by name.
inline std::map<std::string, std::string> inherited_environment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  return env;
}

// The entries "NAME=value" of an environment by name.
inline std::vector<std::string> environment_entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env)
    entries.push_back(name + "=" + value);
  return entries;
}

// Where a spawned program's standard streams go (unset: inherited) and how it
// starts.
struct SpawnOptions {
  std::optional<fs::path> in{}, out{}, err{};
  bool append = false;       // out and err are appended to, else truncated
  bool err_to_out = false;   // standard error goes where standard output goes
  bool own_group = false;    // in a process group of its own
  bool search_path = false;  // the program is looked up in PATH
};

// Starts command[0] with the arguments and the environment ("NAME=value"
// entries); the process id, or -1 when it cannot start.
inline pid_t spawn_process(std::vector<std::string> command, std::vector<std::string> environment,
                           const SpawnOptions& options = {}) {
  std::vector<char*> argv, envp;
  for (auto& argument : command)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int write_flags = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
  if (options.in)
    posix_spawn_file_actions_addopen(&actions, 0, options.in->c_str(), O_RDONLY, 0);
  if (options.out)
    posix_spawn_file_actions_addopen(&actions, 1, options.out->c_str(), write_flags, 0644);
  if (options.err_to_out)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (options.err)
    posix_spawn_file_actions_addopen(&actions, 2, options.err->c_str(), write_flags, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int failed = (options.search_path ? posix_spawnp : posix_spawn)(
      &pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// The exit code of a wait status; a signal's number plus 128.
inline int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the process to end; its exit code.
inline int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return exit_code(status);
}

// The exit code once the process has ended within `limit`, else nothing.
inline std::optional<int> wait_exit_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return exit_code(status);
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quorbel::testing
