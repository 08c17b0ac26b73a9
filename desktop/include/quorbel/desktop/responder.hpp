// The answer to one call of the page: exactly one JSON value or one failure
// text. A responder dropped without an answer answers a failure, so no call
// of the page is ever left waiting.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorbel::desktop {

// A JSON text on success, a plain text on failure.
using Answer = std::expected<std::string, std::string>;

inline constexpr std::string_view kUnansweredText = "the command ended without an answer";

class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  // `sink` receives the one answer, on whichever thread gives it.
  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Each answers the call when it is still open; later answers are dropped.
  void resolve(std::string json);
  void reject(std::string text);
  void answer(Answer answer);

  // True once an answer was given (or the responder was moved from).
  bool answered() const { return sink_ == nullptr; }

 private:
  std::unique_ptr<Sink> sink_;
};

}  // namespace quorbel::desktop
