// Test builds only: a scriptable stand-in for Windows Hello with real RSA
// keys in memory. Release builds do not contain it, and nothing in them can
// reach it.
#pragma once

#ifdef QUORBEL_TEST_SEAMS

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "quorbel/desktop/hello_key.hpp"

namespace quorbel::desktop::testing {

class ScriptedHello final : public HelloCredentials {
 public:
  ScriptedHello();
  ~ScriptedHello() override;

  void set_supported(bool supported);
  // The next prompts (creation or signature) answer these statuses in turn;
  // success once the queue is empty.
  void script_prompt_status(int status);
  // The next opening answers this status.
  void script_open_status(int status);
  // Public keys read answer these bytes instead.
  void script_public_key(std::vector<std::uint8_t> der);
  // While held, every prompt waits until release_prompts.
  void hold_prompts();
  void release_prompts();
  std::size_t prompts() const;          // prompts shown so far
  std::size_t waiting_prompts() const;  // prompts waiting now
  bool has(std::string_view name) const;
  std::size_t credentials() const;
  // Removes a credential as the system's settings would.
  void forget(std::string_view name);

  std::expected<bool, std::string> is_supported() override;
  std::expected<int, std::string> request_create(std::string_view name) override;
  std::expected<std::vector<std::uint8_t>, std::string> public_key(std::string_view name) override;
  std::expected<int, std::string> open(std::string_view name) override;
  std::expected<HelloSignature, std::string> request_sign(
      std::string_view name, std::span<const std::uint8_t> message) override;
  std::expected<void, std::string> remove(std::string_view name) override;

 private:
  // Shows a prompt: waits while prompts are held, then its status.
  int prompt(std::unique_lock<std::mutex>& hold);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool supported_ = true;
  bool holding_ = false;
  std::size_t prompts_ = 0;
  std::size_t waiting_ = 0;
  std::deque<int> prompt_statuses_;
  std::deque<int> open_statuses_;
  std::optional<std::vector<std::uint8_t>> public_key_;
  std::map<std::string, void*, std::less<>> keys_;  // EVP_PKEY*
};

}  // namespace quorbel::desktop::testing

#endif
