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

// The two lower-case hex digits of `c`.
std::string hex_of(char c) {
  constexpr std::string_view digits = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  return {digits[byte >> 4], digits[byte & 0xf]};
}

// The length of `c` at `at` in any form a log line may carry it in, or 0:
// itself, percent-encoded once or more ("%2f", "%252f", ...), escaped as JSON
// ("\u002f", and "\/" for a slash) or as HTML ("&amp;", "&quot;").
std::size_t char_at(std::string_view text, std::size_t at, char c) {
  if (at >= text.size())
    return 0;
  if (text[at] == c)
    return 1;
  const std::string hex = hex_of(c);
  if (text[at] == '%') {
    std::size_t next = at + 1;
    for (;;) {
      if (word_at(text, next, hex))
        return next + 2 - at;
      if (!word_at(text, next, "25"))
        break;
      next += 2;
    }
  }
  if (word_at(text, at, "\\u00") && word_at(text, at + 4, hex))
    return 6;
  switch (c) {
    case '/':
      return form_at(text, at, {"\\/"});
    case '"':
      return form_at(text, at, {"\\\"", "&quot;", "&#34;", "&#x22;"});
    case '&':
      return form_at(text, at, {"&amp;", "&#38;", "&#x26;"});
    default:
      return 0;
  }
}

// The first of `chars` at `at`, in any form; its length, or 0.
std::size_t any_char_at(std::string_view text, std::size_t at, std::string_view chars) {
  for (const char c : chars)
    if (const std::size_t length = char_at(text, at, c); length != 0)
      return length;
  return 0;
}

// What ends a token: a blank, a quote, the address's next part, or the same
// encoded or escaped.
bool ends_token(std::string_view text, std::size_t at) {
  constexpr std::string_view ends = " \t\n\r\f\v/?#&\"'\\<>,;()[]{}";
  if (ends.find(text[at]) != std::string_view::npos)
    return true;
  return any_char_at(text, at, "/?#&;\"' \\") != 0;
}

std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && !ends_token(text, from))
    ++from;
  return from;
}

// The name of a token parameter or member at `at` ("token", "link_token",
// the underscore in any form); its length, or 0.
std::size_t token_name_at(std::string_view text, std::size_t at) {
  if (word_at(text, at, "token"))
    return 5;
  if (!word_at(text, at, "link"))
    return 0;
  const std::size_t underscore = char_at(text, at + 4, '_');
  if (underscore == 0 || !word_at(text, at + 4 + underscore, "token"))
    return 0;
  return 4 + underscore + 5;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  return at;
}

// A "/join/" path (any case, encoded or escaped, with extra slashes): where
// its token starts, or 0.
std::size_t join_token_start(std::string_view text, std::size_t at) {
  const std::size_t slash = char_at(text, at, '/');
  if (slash == 0 || !word_at(text, at + slash, "join"))
    return 0;
  std::size_t next = at + slash + 4;
  std::size_t after = char_at(text, next, '/');
  if (after == 0)
    return 0;
  do
    next += after;
  while ((after = char_at(text, next, '/')) != 0);
  return next;
}

// A "token" or "link_token" parameter after "?", "&", "#" or ";": where its
// value starts, or 0.
std::size_t parameter_token_start(std::string_view text, std::size_t at) {
  const std::size_t mark = any_char_at(text, at, "?&#;");
  if (mark == 0)
    return 0;
  std::size_t next = at + mark;
  const std::size_t name = token_name_at(text, next);
  if (name == 0)
    return 0;
  next += name;
  const std::size_t equals = char_at(text, next, '=');
  return equals == 0 ? 0 : next + equals;
}

// A JSON member "token": "…" or "link_token": "…": where its string starts,
// or 0.
std::size_t member_token_start(std::string_view text, std::size_t at) {
  std::size_t quote = char_at(text, at, '"');
  if (quote == 0)
    return 0;
  std::size_t next = at + quote;
  const std::size_t name = token_name_at(text, next);
  if (name == 0 || (quote = char_at(text, next + name, '"')) == 0)
    return 0;
  next = skip_blanks(text, next + name + quote);
  const std::size_t colon = char_at(text, next, ':');
  if (colon == 0)
    return 0;
  next = skip_blanks(text, next + colon);
  quote = char_at(text, next, '"');
  return quote == 0 ? 0 : next + quote;
}

// Where the token starts when a share-link marker stands at `at`, or 0.
std::size_t token_start(std::string_view text, std::size_t at) {
  if (const std::size_t start = join_token_start(text, at); start != 0)
    return start;
  if (const std::size_t start = parameter_token_start(text, at); start != 0)
    return start;
  return member_token_start(text, at);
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
