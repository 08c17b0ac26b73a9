// Test builds only: a Unix-socket server that listens where the service's
// pipe would be and runs a script on a thread of its own.
#pragma once

#include <sys/un.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::ipc::testing {

using platform::UniqueFd;

class ScriptedServer {
 public:
  // Binds and listens on `path` (its folder is created) with `backlog`.
  explicit ScriptedServer(const std::filesystem::path& path, int backlog = 16);
  // Joins the script, closes the socket and removes it.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int listen_fd() const { return listener_.get(); }
  // Runs `script` with the listening socket on the server's thread.
  void run(std::function<void(int listen_fd)> script);
  void join();

 private:
  std::filesystem::path path_;
  UniqueFd listener_;
  std::thread thread_;
};

// The address of the socket at `path`.
sockaddr_un socket_address(const std::filesystem::path& path);
// The next client, or an empty socket when none came within 5 s.
UniqueFd accept_client(int listen_fd);
// Bytes up to and including the first line feed, or to the end of the stream.
std::string read_line(int fd);
// Every byte until the peer closes (or 5 s pass).
std::string read_to_end(int fd);
// Waits up to 5 s until `fd` has something to read.
bool wait_readable(int fd);

}  // namespace quorbel::ipc::testing
