// Windows Hello keys: RSA key credentials that the platform holds and that
// the user confirms in its own prompt; delegation tokens of such logins are
// RS256. This platform has no Windows Hello: release builds answer "not
// supported"; test builds can put a scriptable double in its place.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/auth/signer.hpp"
#include "quorbel/desktop/personal_key.hpp"

namespace quorbel::desktop {

inline constexpr std::string_view kHelloPrefix = "Quorbel.Hello.";
inline constexpr std::string_view kHelloNotSupported = "Windows Hello is not supported";

// The platform's credential statuses the module tells apart.
inline constexpr int kHelloSuccess = 0;
inline constexpr int kHelloUnknownError = 1;
inline constexpr int kHelloNotFound = 2;
inline constexpr int kHelloUserCanceled = 3;
inline constexpr int kHelloSecurityDeviceLocked = 6;

struct HelloSignature {
  int status = kHelloSuccess;
  std::vector<std::uint8_t> signature;  // when status is success
};

// The key credential manager as this module calls it. Every call blocks
// until the platform, and the user in its prompt, answers; there is no time
// limit. A failure of a call itself is its text.
class HelloCredentials {
 public:
  virtual ~HelloCredentials() = default;
  virtual std::expected<bool, std::string> is_supported() = 0;
  // Creates the credential `name` (never replacing one); the status. Prompts.
  virtual std::expected<int, std::string> request_create(std::string_view name) = 0;
  // The credential's public key as DER SubjectPublicKeyInfo.
  virtual std::expected<std::vector<std::uint8_t>, std::string> public_key(
      std::string_view name) = 0;
  // The status of opening the credential `name`.
  virtual std::expected<int, std::string> open(std::string_view name) = 0;
  // RSASSA-PKCS1-v1_5 with SHA-256 over the whole message. Prompts.
  virtual std::expected<HelloSignature, std::string> request_sign(
      std::string_view name, std::span<const std::uint8_t> message) = 0;
  virtual std::expected<void, std::string> remove(std::string_view name) = 0;
};

// What a release build has: no Windows Hello.
std::shared_ptr<HelloCredentials> unsupported_hello();

// Success, or "the Windows Hello key is gone", "Windows Hello was
// cancelled", "Windows Hello failed ({status})".
std::expected<void, std::string> check_hello_status(int status);

// The RSA public key of a DER SubjectPublicKeyInfo as a JSON Web Key
// {"e","kty","n"} (sorted by name), or the decoder's text.
std::expected<nlohmann::json, std::string> rsa_spki_jwk(std::span<const std::uint8_t> der);

class HelloKeys {
 public:
  HelloKeys(std::shared_ptr<HelloCredentials> credentials,
            std::shared_ptr<const async::Clock> clock = async::system_clock());

  bool available();
  // {key_name, jwk}; a new credential whose public key cannot be read is
  // deleted again before failing.
  std::expected<std::string, std::string> create();
  std::expected<void, std::string> remove(std::string_view key_name);
  std::expected<std::vector<std::uint8_t>, std::string> sign(std::string_view key_name,
                                                             std::span<const std::uint8_t> message);

  // The Windows Hello Signer's delegation key for `key_name`.
  std::shared_ptr<auth::DelegationKey> delegation_key(std::string key_name,
                                                      asio::thread_pool& blocking);

 private:
  std::shared_ptr<HelloCredentials> credentials_;
  KeyNames names_;
};

asio::awaitable<std::expected<std::string, std::string>> native_hello_available(
    HelloKeys& keys, asio::thread_pool& blocking);
asio::awaitable<std::expected<std::string, std::string>> native_hello_create(
    HelloKeys& keys, asio::thread_pool& blocking);
asio::awaitable<std::expected<std::string, std::string>> native_hello_delete(
    HelloKeys& keys, asio::thread_pool& blocking, nlohmann::json args);

}  // namespace quorbel::desktop
