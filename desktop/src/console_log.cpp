#include "quorbel/desktop/console_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorbel::desktop {
namespace {

constexpr std::string_view kJoin = "/join/";

bool ends_token(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '/' ||
         c == '?' || c == '#' || c == '"' || c == '\'';
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string redact_share_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t join = text.find(kJoin, at);
    if (join == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    std::size_t end = join + kJoin.size();
    while (end < text.size() && !ends_token(text[end]))
      ++end;
    out.append(text.substr(at, join + kJoin.size() - at));
    if (end > join + kJoin.size())
      out.append("[redacted]");
    at = end;
  }
}

std::expected<std::unique_ptr<RedactedStandardError>, std::string> RedactedStandardError::start() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected(std::string("cannot make the log pipe: ") + std::strerror(errno));
  const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    const std::string text = std::string("cannot redirect standard error: ") + std::strerror(errno);
    if (original >= 0)
      ::close(original);
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(text);
  }
  ::close(ends[1]);
  return std::unique_ptr<RedactedStandardError>(new RedactedStandardError(original, ends[0]));
}

RedactedStandardError::RedactedStandardError(int original, int pipe_read)
    : original_(original), reader_([original, pipe_read] {
        std::string pending;
        char chunk[4096];
        for (;;) {
          const ssize_t count = ::read(pipe_read, chunk, sizeof chunk);
          if (count < 0 && errno == EINTR)
            continue;
          if (count <= 0)
            break;
          pending.append(chunk, static_cast<std::size_t>(count));
          const std::size_t last = pending.rfind('\n');
          if (last == std::string::npos)
            continue;
          write_all(original, redact_share_tokens(std::string_view(pending).substr(0, last + 1)));
          pending.erase(0, last + 1);
        }
        write_all(original, redact_share_tokens(pending));
        ::close(pipe_read);
      }) {}

RedactedStandardError::~RedactedStandardError() {
  // Standard error back to where it was: the pipe ends once the web
  // processes, which hold it too, have gone.
  ::dup2(original_, STDERR_FILENO);
  if (reader_.joinable())
    reader_.detach();
}

}  // namespace quorbel::desktop
