/*
 * Stands in for a key store with user prompts, in builds that define QUORBEL_TEST_SEAMS, using
 * real RSA keys held in memory. A test queues statuses or holds the prompts, then calls the
 * create, open, sign and remove operations and reads the counters. One mutex guards the shared
 * state, and a held prompt gives it up while waiting so that the test can still act. Scripted
 * outcomes come back as status values, while other failures come back as error text.
 */
#include "quorbel/desktop/hello_double.hpp"

#ifdef QUORBEL_TEST_SEAMS

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace quorbel::desktop::testing {
namespace {

EVP_PKEY* as_key(void* key) {
  return static_cast<EVP_PKEY*>(key);
}

}  // namespace

ScriptedHello::ScriptedHello() = default;

// The map owns its keys through untyped pointers, so whatever drops an entry has to free the key
// as well; forget and remove do the same.
ScriptedHello::~ScriptedHello() {
  for (auto& [name, key] : keys_)
    EVP_PKEY_free(as_key(key));
}

void ScriptedHello::set_supported(bool supported) {
  const std::lock_guard hold(mutex_);
  supported_ = supported;
}

void ScriptedHello::script_prompt_status(int status) {
  const std::lock_guard hold(mutex_);
  prompt_statuses_.push_back(status);
}

// Consumed by open alone, one status per call, in the order queued; prompts have their own queue.
void ScriptedHello::script_open_status(int status) {
  const std::lock_guard hold(mutex_);
  open_statuses_.push_back(status);
}

// From here on public_key returns these bytes for any name, even one that has no key.
void ScriptedHello::script_public_key(std::vector<std::uint8_t> der) {
  const std::lock_guard hold(mutex_);
  public_key_ = std::move(der);
}

void ScriptedHello::hold_prompts() {
  const std::lock_guard hold(mutex_);
  holding_ = true;
}

// The flag changes under the mutex, so a prompt about to wait cannot miss it; notify_all then
// wakes all the held prompts.
void ScriptedHello::release_prompts() {
  {
    const std::lock_guard hold(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

std::size_t ScriptedHello::prompts() const {
  const std::lock_guard hold(mutex_);
  return prompts_;
}

std::size_t ScriptedHello::waiting_prompts() const {
  const std::lock_guard hold(mutex_);
  return waiting_;
}

bool ScriptedHello::has(std::string_view name) const {
  const std::lock_guard hold(mutex_);
  return keys_.find(name) != keys_.end();
}

std::size_t ScriptedHello::credentials() const {
  const std::lock_guard hold(mutex_);
  return keys_.size();
}

// An unknown name is ignored here, whereas remove reports it as an error.
void ScriptedHello::forget(std::string_view name) {
  const std::lock_guard hold(mutex_);
  if (auto found = keys_.find(name); found != keys_.end()) {
    EVP_PKEY_free(as_key(found->second));
    keys_.erase(found);
  }
}

// The caller must hold the lock. Waiting releases it, so keys_ may have changed by the time this
// returns. The status is taken after the wait, which lets a test queue one while the prompt is
// held. With 3 and 4 queued, three prompts in a row return 3, 4 and kHelloSuccess.
int ScriptedHello::prompt(std::unique_lock<std::mutex>& hold) {
  ++prompts_;
  ++waiting_;
  released_.wait(hold, [this] { return !holding_; });
  --waiting_;
  if (prompt_statuses_.empty())
    return kHelloSuccess;
  const int status = prompt_statuses_.front();
  prompt_statuses_.pop_front();
  return status;
}

std::expected<bool, std::string> ScriptedHello::is_supported() {
  const std::lock_guard hold(mutex_);
  return supported_;
}

std::expected<int, std::string> ScriptedHello::request_create(std::string_view name) {
  std::unique_lock hold(mutex_);
  if (!supported_)
    return std::unexpected(std::string(kHelloNotSupported));
  // This comes before the prompt, so a duplicate name neither raises the prompt count nor uses up
  // a scripted status.
  if (keys_.find(name) != keys_.end())
    return 5;  // CredentialAlreadyExists
  const int status = prompt(hold);
  if (status != kHelloSuccess)
    return status;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr)
    return std::unexpected(std::string("no RSA key"));
  keys_.emplace(std::string(name), key);
  return kHelloSuccess;
}

std::expected<std::vector<std::uint8_t>, std::string> ScriptedHello::public_key(
    std::string_view name) {
  const std::lock_guard hold(mutex_);
  if (public_key_)
    return *public_key_;
  const auto found = keys_.find(name);
  if (found == keys_.end())
    return std::unexpected(std::string("Element not found."));
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, hence the copy and the
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(as_key(found->second), &der);
  if (length <= 0)
    return std::unexpected(std::string("no public key"));
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::expected<int, std::string> ScriptedHello::open(std::string_view name) {
  const std::lock_guard hold(mutex_);
  // A scripted status wins over the map, so open can report a missing key as present, or the
  // reverse.
  if (!open_statuses_.empty()) {
    const int status = open_statuses_.front();
    open_statuses_.pop_front();
    return status;
  }
  return keys_.find(name) == keys_.end() ? kHelloNotFound : kHelloSuccess;
}

std::expected<HelloSignature, std::string> ScriptedHello::request_sign(
    std::string_view name, std::span<const std::uint8_t> message) {
  std::unique_lock hold(mutex_);
  const int status = prompt(hold);
  if (status != kHelloSuccess)
    return HelloSignature{status, {}};
  // The lookup follows the prompt, so a key forgotten while the prompt was held gives
  // kHelloNotFound.
  const auto found = keys_.find(name);
  if (found == keys_.end())
    return HelloSignature{kHelloNotFound, {}};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::vector<std::uint8_t> signature;
  // The first EVP_DigestSign call has no output buffer and only reports the size needed, 256 bytes
  // for a 2048-bit key.
  if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, as_key(found->second)) == 1 &&
      EVP_DigestSign(context, nullptr, &length, message.data(), message.size()) == 1) {
    signature.resize(length);
    if (EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) != 1)
      signature.clear();
    signature.resize(length);
  }
  EVP_MD_CTX_free(context);
  if (signature.empty())
    return std::unexpected(std::string("the RSA signature failed"));
  return HelloSignature{kHelloSuccess, std::move(signature)};
}

std::expected<void, std::string> ScriptedHello::remove(std::string_view name) {
  const std::lock_guard hold(mutex_);
  const auto found = keys_.find(name);
  if (found == keys_.end())
    return std::unexpected(std::string("Element not found."));
  EVP_PKEY_free(as_key(found->second));
  keys_.erase(found);
  return {};
}

}  // namespace quorbel::desktop::testing

#endif
