/*
 * Carries the one answer owed to a call: resolve, reject and, when neither came, the destructor or
 * a move assignment over it all go through answer, which empties sink_ so that a second answer
 * does nothing. A moved-from Responder holds no sink and stays silent.
 */
#include "quorbel/desktop/responder.hpp"

#include <utility>

namespace quorbel::desktop {

Responder::Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

Responder::Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_)
      answer(std::unexpected(std::string(kUnansweredText)));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_)
    answer(std::unexpected(std::string(kUnansweredText)));
}

void Responder::resolve(std::string json) {
  answer(Answer(std::move(json)));
}

void Responder::reject(std::string text) {
  answer(std::unexpected(std::move(text)));
}

void Responder::answer(Answer given) {
  // Taken out first: whatever the sink does, this call is answered.
  std::unique_ptr<Sink> sink = std::move(sink_);
  if (sink && *sink)
    (*sink)(std::move(given));
}

}  // namespace quorbel::desktop
