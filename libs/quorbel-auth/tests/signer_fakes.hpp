// Scripted stand-ins for a Signer's nonce source and delegation key.
#pragma once

#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>

#include "quorbel/auth/signer.hpp"
#include "quorbel/testing/async_support.hpp"
#include "quorbel/testing/blocking_support.hpp"

namespace quorbel::auth::testing {

// The shared coroutine helpers, beside the fakes.
using namespace quorbel::testing;

class ScriptedNonces final : public NonceSource {
 public:
  ScriptedOp op;
  ScriptedNonces() { op.prefix = "nonce-"; }
  asio::awaitable<TextResult> fetch_nonce() override { co_return co_await op.run(); }
};

// Answers "token-1", "token-2"... unless scripted otherwise; keeps the
// claims it was given.
class ScriptedKey final : public DelegationKey {
 public:
  ScriptedOp op;
  std::vector<DelegationClaims> claims;
  ScriptedKey() { op.prefix = "token-"; }
  asio::awaitable<TextResult> sign_delegation(DelegationClaims given) override {
    claims.push_back(given);
    co_return co_await op.run();
  }
};

// A key that signs on a blocking pool; its first signature waits there until
// opened, later ones answer at once.
class GatedPoolKey final : public DelegationKey {
 public:
  explicit GatedPoolKey(asio::thread_pool& pool) : pool_(pool) {}
  asio::awaitable<TextResult> sign_delegation(DelegationClaims given) override {
    return on_pool(pool_, [this, nonce = std::move(given.nonce)]() -> TextResult {
      std::unique_lock hold(mutex_);
      if (started_)
        return "token:" + nonce;
      started_ = true;
      changed_.notify_all();
      changed_.wait(hold, [this] { return open_; });
      finished_ = true;
      changed_.notify_all();
      return "token:" + nonce;
    });
  }
  void wait_started() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return started_; });
  }
  void open_and_wait_finished() {
    std::unique_lock hold(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return finished_; });
  }

 private:
  asio::thread_pool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool open_ = false;
  bool finished_ = false;
};

}  // namespace quorbel::auth::testing
