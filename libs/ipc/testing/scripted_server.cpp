/*
 * Plays the service's end of a Unix stream socket for tests. The constructor already listens, so a
 * client can connect before run() starts the script; the connection waits in the backlog. The
 * accept and read helpers poll with one time limit first, so a silent peer cannot hold up join()
 * for good.
 */
#include "quorbel/ipc/testing/scripted_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quorbel::ipc::testing {
namespace {

constexpr int kWaitMillis = 5000;

}  // namespace

bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A hang-up also counts as ready, so the recv() that follows sees the end of the stream at once.
  return ::poll(&entry, 1, kWaitMillis) == 1;
}

ScriptedServer::ScriptedServer(const std::filesystem::path& path, int backlog) : path_(path) {
  std::filesystem::create_directories(path.parent_path());
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_address(path);
  if (!listener_ ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), backlog) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
}

ScriptedServer::~ScriptedServer() {
  // The script uses the bare descriptor, so it must end before listener_ closes it.
  join();
  ::unlink(path_.c_str());
}

void ScriptedServer::run(std::function<void(int)> script) {
  // Assigning to a joinable std::thread would terminate the program.
  join();
  thread_ = std::thread([script = std::move(script), fd = listener_.get()] { script(fd); });
}

void ScriptedServer::join() {
  if (thread_.joinable())
    thread_.join();
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

UniqueFd accept_client(int listen_fd) {
  if (!wait_readable(listen_fd))
    return UniqueFd();
  return UniqueFd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

std::string read_line(int fd) {
  std::string line;
  char c;
  // Reading single bytes leaves whatever follows the line feed in the socket.
  while (wait_readable(fd) && ::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n')
      break;
  }
  return line;
}

std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    if (!wait_readable(fd))
      break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace quorbel::ipc::testing
