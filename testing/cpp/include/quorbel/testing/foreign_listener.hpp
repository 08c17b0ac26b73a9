// A loopback TCP listener of another account ("nobody"), as any local account
// may open one on a free port: it accepts and holds connections, writing
// `greeting` to each. Needs root; `port()` is 0 when it could not start.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quorbel::testing {

// The constructor forks a child that drops to the other account, listens, and reports its port
// over a pipe. The parent blocks on that pipe, so a nonzero port() means connections are already
// accepted. The child never leaves the constructor: it serves until the destructor kills and reaps
// it.
class ForeignListener {
 public:
  explicit ForeignListener(std::string greeting = "") {
    const passwd* nobody = ::getpwnam("nobody");
    int ends[2];
    if (::geteuid() != 0 || nobody == nullptr || ::pipe(ends) != 0)
      return;
    uid_ = nobody->pw_uid;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      std::uint16_t port = 0;
      // The group goes first, because after setuid the process may no longer change it.
      if (::setgid(gid) == 0 && ::setuid(uid) == 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // sin_port is still 0, so bind picks a free port and getsockname writes it back into
        // address.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
          port = ntohs(address.sin_port);
        (void)!::write(ends[1], &port, sizeof port);
        ::close(ends[1]);
        for (;;) {
          const int client = ::accept(fd, nullptr, nullptr);
          if (client >= 0)
            (void)!::write(client, greeting.data(), greeting.size());
        }
      }
      (void)!::write(ends[1], &port, sizeof port);
      ::_exit(1);
    }
    ::close(ends[1]);
    // The parent's write end is closed by now, so a child that dies early gives end of file here,
    // not a hang.
    if (pid_ > 0 && ::read(ends[0], &port_, sizeof port_) != sizeof port_)
      port_ = 0;
    ::close(ends[0]);
  }
  ~ForeignListener() {
    // pid_ stays -1 when nothing was forked, and kill(-1) would signal every process it may.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  std::uint16_t port() const { return port_; }
  uid_t uid() const { return uid_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  uid_t uid_ = 0;
};

}  // namespace quorbel::testing
