// A parked completion handler of signature void(std::error_code), type-erased
// so that queues of waiters can hold the handlers of different callers.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <system_error>
#include <utility>

namespace quorbel::auth::detail {

class PendingCompletion {
 public:
  virtual ~PendingCompletion() = default;
  // Posts the handler to its own executor with `ec`; never runs it inline.
  virtual void complete(std::error_code ec) = 0;
};

template <typename Handler>
class PendingCompletionFor final : public PendingCompletion {
 public:
  explicit PendingCompletionFor(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

  void complete(std::error_code ec) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

template <typename Handler>
std::unique_ptr<PendingCompletion> park(Handler handler) {
  return std::make_unique<PendingCompletionFor<Handler>>(std::move(handler));
}

// Whether a cancellation request of this type asks a wait to end.
inline bool ends_wait(asio::cancellation_type type) {
  return (type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                  asio::cancellation_type::total)) != asio::cancellation_type::none;
}

}  // namespace quorbel::auth::detail
