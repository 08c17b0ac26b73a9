// The program's log lines with share-link tokens redacted, as every log line
// of the product has them: the web view writes the page's console lines with
// the document's address in front, and a "/join/" address carries a token.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quorbel::desktop {

// `text` with every share-link token replaced by "[redacted]": that of a
// "/join/" path, of a "token" or "link_token" parameter (after "?", "&", "#"
// or ";") and of a JSON member of those names, in any case, percent-encoded
// once or more, or escaped as in JSON or HTML (the token: the characters up
// to a blank, a quote or the address's next part).
std::string redact_share_tokens(std::string_view text);

// Standard error through a pipe whose lines are written on redacted, for the
// web processes that inherit it. Restores standard error when dropped, after
// the lines written so far.
class RedactedStandardError {
 public:
  static std::expected<std::unique_ptr<RedactedStandardError>, std::string> start();
  RedactedStandardError(const RedactedStandardError&) = delete;
  RedactedStandardError& operator=(const RedactedStandardError&) = delete;
  ~RedactedStandardError();

 private:
  RedactedStandardError(int original, int pipe_read);
  int original_;
  std::jthread reader_;
};

}  // namespace quorbel::desktop
