#include "quorbel/desktop/console_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace quorbel::desktop {
namespace {

char folded(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Whether `text` holds `word` (lower case) at `at`, in any case.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size())
    return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (folded(text[at + i]) != word[i])
      return false;
  return true;
}

// The length of the first of `forms` that stands at `at`, or 0.
std::size_t form_at(std::string_view text, std::size_t at,
                    std::initializer_list<std::string_view> forms) {
  for (const std::string_view form : forms)
    if (word_at(text, at, form))
      return form.size();
  return 0;
}

// A path's "/" as an address, a percent-encoded one or a JSON string has it.
std::size_t slash_at(std::string_view text, std::size_t at) {
  return form_at(text, at, {"/", "\\/", "%2f"});
}

// What ends a token: a blank, a quote, the address's next part, or the same
// percent-encoded.
bool ends_token(std::string_view text, std::size_t at) {
  constexpr std::string_view ends = " \t\n\r\f\v/?#&\"'\\<>,;()[]{}";
  if (ends.find(text[at]) != std::string_view::npos)
    return true;
  return form_at(text, at, {"%2f", "%3f", "%23", "%26", "%22", "%27", "%20", "%5c"}) != 0;
}

std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !ends_token(text, from))
    ++from;
  return from;
}

// Where the token starts when a share-link marker stands at `at`: a "/join/"
// path (any case, encoded or escaped, with extra slashes) or a "token" or
// "link_token" query parameter; 0 when none does.
std::size_t token_start(std::string_view text, std::size_t at) {
  if (const std::size_t slash = slash_at(text, at);
      slash != 0 && word_at(text, at + slash, "join")) {
    std::size_t next = at + slash + 4;
    std::size_t after = slash_at(text, next);
    if (after == 0)
      return 0;
    do
      next += after;
    while ((after = slash_at(text, next)) != 0);
    return next;
  }
  const std::size_t mark = form_at(text, at, {"?", "&", "%3f", "%26"});
  if (mark == 0)
    return 0;
  std::size_t next = at + mark;
  const std::size_t name = form_at(text, next, {"token", "link_token"});
  if (name == 0)
    return 0;
  next += name;
  const std::size_t equals = form_at(text, next, {"=", "%3d"});
  return equals == 0 ? 0 : next + equals;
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
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = token_start(text, at);
    if (start == 0) {
      ++at;
      continue;
    }
    const std::size_t end = token_end(text, start);
    out.append(text.substr(copied, start - copied));
    if (end > start)
      out.append("[redacted]");
    copied = at = end;
  }
  out.append(text.substr(copied));
  return out;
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
