// Test builds only: a small pipe client that the process tests install (and
// sign) beside the service. Two forms:
//   quorbel_pipe_probe SOCKET LINE...   sends each line, prints each reply line
//   quorbel_pipe_probe --checked ROOT OP  the product's pipe client (with its
//                                         server check) under a test root; OP
//                                         is "ping" or "status"; the call's
//                                         own time (from connecting to the
//                                         answer) goes to standard error as
//                                         "took N ms"
//   quorbel_pipe_probe --many N SOCKET LINE  opens N connections, sends LINE on
//                                         each, then prints each one's reply
//   quorbel_pipe_probe --pipeline N SOCKET LINE  sends LINE N times on one
//                                         connection without waiting for the
//                                         replies, reads them meanwhile, then
//                                         prints each different reply once
//                                         after its count ("N REPLY")
//   quorbel_pipe_probe --hold SOCKET HOW  connects, prints "connected" and holds
//                                         the connection until it is killed: HOW
//                                         "silent" sends nothing, "begun" the
//                                         start of a request, "unread" pings
//                                         without end and never reads a reply
//   quorbel_pipe_probe --crowd SOCKET N   keeps N connections until it is
//                                         killed, in turns silent, pinging
//                                         every 0.5 s and dripping pings a
//                                         byte every 100 ms (reading the
//                                         replies), each connected again when
//                                         the service closes it; prints
//                                         "connected" once all N are
//   quorbel_pipe_probe --pause            waits until it is killed
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "quorbel/ipc/pipe_client.hpp"

namespace {

// A connected socket, or -1 (with a line on standard error).
int connect_to(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::cerr << "cannot connect: " << std::strerror(errno) << '\n';
    ::close(fd);
    return -1;
  }
  return fd;
}

int raw(const char* path, int count, char** lines) {
  const int fd = connect_to(path);
  if (fd < 0)
    return 2;
  std::string pending;
  for (int i = 0; i < count; ++i) {
    const std::string line = std::string(lines[i]) + "\n";
    // A refused client may find the server's answer there before it has
    // sent its line: it reads on.
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    for (;;) {
      const auto end = pending.find('\n');
      if (end != std::string::npos) {
        std::cout << pending.substr(0, end + 1) << std::flush;
        pending.erase(0, end + 1);
        break;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        std::cout << pending << std::flush;
        ::close(fd);
        return 0;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return 0;
}

int checked(const char* root, std::string_view op) {
  const auto pipe = quorbel::ipc::service_pipe(quorbel::platform::Folders::under_root(root));
  const auto started = std::chrono::steady_clock::now();
  struct Took {
    std::chrono::steady_clock::time_point started;
    ~Took() {
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      std::cerr << "took " << took.count() << " ms\n";
    }
  } took{started};
  if (op == "ping") {
    auto pong = quorbel::ipc::ping(pipe);
    if (!pong) {
      std::cout << "error: " << quorbel::ipc::pipe_error_text(pong.error()) << '\n';
      return 1;
    }
    std::cout << "pong " << pong->version << '\n';
    return 0;
  }
  auto status = quorbel::ipc::status(pipe);
  if (!status) {
    std::cout << "error: " << quorbel::ipc::pipe_error_text(status.error()) << '\n';
    return 1;
  }
  std::cout << "status " << (status->enrollment ? "enrolled" : "not enrolled") << '\n';
  return 0;
}

int many(int count, const char* path, const std::string& line) {
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = connect_to(path);
    if (fd < 0)
      return 2;
    const std::string sent = line + "\n";
    if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
      return 2;
    sockets.push_back(fd);
  }
  for (const int fd : sockets) {
    std::string reply;
    char byte;
    while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n')
      reply.push_back(byte);
    std::cout << reply << '\n';
    ::close(fd);
  }
  return 0;
}

int pipeline(int count, const char* path, const std::string& line) {
  const int fd = connect_to(path);
  if (fd < 0)
    return 2;
  std::string sending;
  for (int i = 0; i < count; ++i)
    sending += line + "\n";
  std::size_t sent = 0;
  std::string pending;
  std::map<std::string, int> replies;
  int received = 0;
  while (received < count) {
    pollfd ready{fd, static_cast<short>(POLLIN | (sent < sending.size() ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 10000) <= 0)
      break;
    if ((ready.revents & POLLOUT) != 0) {
      const ssize_t n =
          ::send(fd, sending.data() + sent, sending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
    }
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[8192];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0)
        break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        ++replies[pending.substr(0, end)];
        ++received;
        pending.erase(0, end + 1);
      }
    }
  }
  ::close(fd);
  for (const auto& [reply, times] : replies)
    std::cout << times << ' ' << reply << '\n';
  return received == count ? 0 : 1;
}

int hold(const char* path, std::string_view how) {
  const int fd = connect_to(path);
  if (fd < 0)
    return 2;
  if (how == "begun")
    (void)::send(fd, "{\"op\":", 6, MSG_NOSIGNAL);
  std::cout << "connected" << std::endl;
  if (how == "unread") {
    static const char kPing[] = "{\"op\":\"ping\"}\n";
    // Blocks once the replies fill the socket's buffers; ends when the
    // service closes the connection.
    while (::send(fd, kPing, sizeof kPing - 1, MSG_NOSIGNAL) > 0) {
    }
  }
  for (;;)
    ::pause();
}

int crowd(const char* path, int count) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  static const std::string kPing = "{\"op\":\"ping\"}\n";
  enum class How { Silent, Pinging, Dripping };
  struct Held {
    int fd = -1;
    How how = How::Silent;
    Clock::time_point next{};
    std::size_t sent = 0;  // of the ping being dripped
  };
  std::vector<Held> held(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < held.size(); ++i)
    held[i].how = static_cast<How>(i % 3);
  bool told = false;
  for (;;) {
    const auto now = Clock::now();
    for (Held& h : held) {
      if (h.fd < 0 && now < h.next)
        continue;
      if (h.fd < 0) {
        h.fd = connect_to(path);
        h.next = now;
        h.sent = 0;
        if (h.fd < 0)
          return 2;
      }
      if (h.how == How::Silent || now < h.next)
        continue;
      if (h.how == How::Pinging) {
        (void)::send(h.fd, kPing.data(), kPing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        h.next = now + 500ms;
      } else {
        (void)::send(h.fd, kPing.data() + h.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        h.sent = (h.sent + 1) % kPing.size();
        h.next = now + 100ms;
      }
    }
    if (!told) {
      std::cout << "connected" << std::endl;
      told = true;
    }
    std::vector<pollfd> ready;
    for (const Held& h : held)
      ready.push_back({h.fd, static_cast<short>(h.fd < 0 ? 0 : POLLIN), 0});
    (void)::poll(ready.data(), ready.size(), 20);
    for (std::size_t i = 0; i < held.size(); ++i) {
      if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        continue;
      char buffer[4096];
      if (::recv(held[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
        ::close(held[i].fd);
        held[i].fd = -1;
        held[i].next = Clock::now() + 100ms;  // connected again then
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--pause") {
    for (;;)
      ::pause();
  }
  if (argc == 4 && std::string_view(argv[1]) == "--crowd")
    return crowd(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string_view(argv[1]) == "--hold")
    return hold(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "--pipeline")
    return pipeline(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 5 && std::string_view(argv[1]) == "--many")
    return many(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 4 && std::string_view(argv[1]) == "--checked")
    return checked(argv[2], argv[3]);
  if (argc < 2) {
    std::cerr << "usage: quorbel_pipe_probe SOCKET LINE... | --checked ROOT ping|status\n";
    return 2;
  }
  return raw(argv[1], argc - 2, argv + 2);
}
