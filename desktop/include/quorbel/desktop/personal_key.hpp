// Personal device keys: P-256 keys the program creates for a signed-in user
// in the device key store (the TPM when it can hold one, else software),
// named "Quorbel.Personal." and the creation time in nanoseconds. Every
// operation here blocks: run it on the blocking pool.
#pragma once

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/async/clock.hpp"
#include "quorbel/auth/signer.hpp"
#include "quorbel/device_key/device_key.hpp"

namespace quorbel::desktop {

inline constexpr std::string_view kPersonalPrefix = "Quorbel.Personal.";
inline constexpr std::string_view kPersonalKeyGone = "the personal device key is gone";

// The name as a JSON string (quotes, backslashes and control characters
// escaped).
std::string quoted_name(std::string_view name);

struct NewPersonalKey {
  std::string key_name;
  auth::PublicJwk jwk;
  std::string key_kind;  // "tpm" or "windows-software"
};
// {key_name, jwk {kty, crv, x, y}, key_kind}.
std::string new_personal_key_json(const NewPersonalKey& key);

// Key names from the clock, strictly increasing within the process.
class KeyNames {
 public:
  KeyNames(std::string_view prefix, std::shared_ptr<const async::Clock> clock);
  std::string next();

 private:
  std::string prefix_;
  std::shared_ptr<const async::Clock> clock_;
  std::mutex mutex_;
  std::uint64_t last_ = 0;
};

// One opened personal key, shared by its Signer and the signings in flight;
// signatures with one key run one at a time.
class OpenedPersonalKey {
 public:
  explicit OpenedPersonalKey(device_key::DeviceKey key) : key_(std::move(key)) {}
  std::expected<base::P256Signature, platform::IoError> sign(std::span<const std::uint8_t> message);

 private:
  std::mutex mutex_;
  device_key::DeviceKey key_;
};

class PersonalKeys {
 public:
  // A store that could not be opened makes every operation fail with its
  // error's text.
  PersonalKeys(std::expected<device_key::DeviceKeyStore, platform::IoError> store,
               std::shared_ptr<const async::Clock> clock = async::system_clock());

  // A new key, never one that existed before; a key whose public half
  // cannot be exported is deleted again before failing.
  std::expected<NewPersonalKey, std::string> create();
  // Deleting a key that is not there succeeds.
  std::expected<void, std::string> remove(std::string_view key_name);
  std::expected<std::shared_ptr<OpenedPersonalKey>, std::string> open(std::string_view key_name);

 private:
  std::expected<device_key::DeviceKeyStore, std::string> store_;
  KeyNames names_;
};

// The personal Signer's delegation key: ES256 tokens, each signature on the
// blocking pool.
class PersonalDelegationKey final : public auth::DelegationKey {
 public:
  PersonalDelegationKey(std::shared_ptr<OpenedPersonalKey> key, asio::thread_pool& blocking)
      : key_(std::move(key)), blocking_(&blocking) {}
  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      auth::DelegationClaims claims) override;

 private:
  std::shared_ptr<OpenedPersonalKey> key_;
  asio::thread_pool* blocking_;
};

}  // namespace quorbel::desktop

namespace quorbel::desktop {

// The page's commands.
asio::awaitable<std::expected<std::string, std::string>> native_personal_create(
    PersonalKeys& keys, asio::thread_pool& blocking);
asio::awaitable<std::expected<std::string, std::string>> native_personal_delete(
    PersonalKeys& keys, asio::thread_pool& blocking, nlohmann::json args);

}  // namespace quorbel::desktop
