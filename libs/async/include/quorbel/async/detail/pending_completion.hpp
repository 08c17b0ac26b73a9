// A parked completion handler of signature void(std::error_code), type-erased
// so that queues of waiters can hold the handlers of different callers.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace quorbel::async::detail {

// Args: the values after the error code in the handler's signature.
template <typename... Args>
class PendingCompletionOf {
 public:
  virtual ~PendingCompletionOf() = default;
  // Posts the handler to its own executor; never runs it inline.
  virtual void complete(std::error_code ec, Args... args) = 0;
};

using PendingCompletion = PendingCompletionOf<>;

template <typename Handler, typename... Args>
class PendingCompletionFor final : public PendingCompletionOf<Args...> {
 public:
  explicit PendingCompletionFor(Handler handler)
      : handler_(std::move(handler)), work_(asio::get_associated_executor(handler_)) {}

  void complete(std::error_code ec, Args... args) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), ec, ... args = std::move(args)]() mutable {
      std::move(handler)(ec, std::move(args)...);
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

template <typename... Args, typename Handler>
std::unique_ptr<PendingCompletionOf<Args...>> park(Handler handler) {
  return std::make_unique<PendingCompletionFor<Handler, Args...>>(std::move(handler));
}

// Whether a cancellation request of this type asks a wait to end.
inline bool ends_wait(asio::cancellation_type type) {
  return (type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                  asio::cancellation_type::total)) != asio::cancellation_type::none;
}

// The cancellation handler of one queued wait: takes the entry `id` out of
// `State::queue` (entries with `id` and `completion`, guarded by
// `State::mutex`) and ends its wait with operation_aborted. An entry already
// taken (granted or woken) is left alone.
template <typename State>
struct CancelQueued {
  std::weak_ptr<State> state;
  std::uint64_t id;

  void operator()(asio::cancellation_type type) const {
    if (!ends_wait(type))
      return;
    const auto shared = state.lock();
    if (!shared)
      return;
    std::unique_ptr<PendingCompletion> completion;
    {
      const std::lock_guard hold(shared->mutex);
      for (auto it = shared->queue.begin(); it != shared->queue.end(); ++it) {
        if (it->id == id) {
          completion = std::move(it->completion);
          shared->queue.erase(it);
          break;
        }
      }
    }
    if (completion)
      completion->complete(asio::error::operation_aborted);
  }
};

}  // namespace quorbel::async::detail
