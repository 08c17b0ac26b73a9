/* Test builds only: code that an attacker loads into a client program with
 * LD_PRELOAD. Before the program's own code runs, it sends one status request
 * to the socket named by QUORBEL_PRELOAD_SOCKET, prints "preloaded: " and the
 * reply, and ends the process. */
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

__attribute__((constructor)) static void quorbel_preloaded(void) {
  const char* path = getenv("QUORBEL_PRELOAD_SOCKET");
  if (path == NULL)
    return;
  static const char kPrefix[] = "preloaded: ";
  (void)!write(STDOUT_FILENO, kPrefix, sizeof kPrefix - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  static const char kRequest[] = "{\"op\":\"status\"}\n";
  if (connect(fd, (const struct sockaddr*)&address, sizeof address) == 0 &&
      send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof kRequest - 1)) {
    char buffer[512];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      (void)!write(STDOUT_FILENO, buffer, (size_t)n);
  }
  _exit(0);
}
