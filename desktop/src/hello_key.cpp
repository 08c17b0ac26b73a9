/*
 * Creates, exports, uses and deletes Windows Hello credentials that serve as login keys. HelloKeys
 * does the blocking work through a HelloCredentials implementation, while the native_hello_*
 * coroutines run that work on a thread pool and answer with JSON text. Token signing takes the
 * same road: HelloDelegationKey sends HelloKeys::sign() to its pool and joins the signature to the
 * signed text. Creating and signing can fail in two ways, by the call's own error or by the status
 * number it returns, and both are checked before a result is used.
 */
#include "quorbel/desktop/hello_key.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "quorbel/async/blocking.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/desktop/dispatcher.hpp"

namespace quorbel::desktop {
namespace {

// Answers where Windows Hello cannot be used: is_supported() gives a plain false rather than an
// error, so available() is simply false, while the other calls fail with kHelloNotSupported.
class Unsupported final : public HelloCredentials {
 public:
  std::expected<bool, std::string> is_supported() override { return false; }
  std::expected<int, std::string> request_create(std::string_view) override { return fail(); }
  std::expected<std::vector<std::uint8_t>, std::string> public_key(std::string_view) override {
    return fail();
  }
  std::expected<int, std::string> open(std::string_view) override { return fail(); }
  std::expected<HelloSignature, std::string> request_sign(std::string_view,
                                                          std::span<const std::uint8_t>) override {
    return fail();
  }
  std::expected<void, std::string> remove(std::string_view) override { return fail(); }

 private:
  static std::unexpected<std::string> fail() {
    return std::unexpected(std::string(kHelloNotSupported));
  }
};

std::string not_a_hello_key(std::string_view name) {
  return quoted_name(name) + " is not a Windows Hello login's key";
}

// Big-endian bytes without leading zeros (a zero value as one zero byte).
std::expected<std::vector<std::uint8_t>, std::string> bn_param(const EVP_PKEY* key,
                                                               const char* name) {
  // OpenSSL allocates the number when it is handed a null pointer, so it belongs to this function
  // and is freed once its bytes are copied. An exponent of 65537 has BN_num_bytes 3 and becomes 01
  // 00 01; zero has length 0, which leaves the vector empty until the check below.
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
    return std::unexpected(std::string("the RSA public key lacks a member"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(value)));
  BN_bn2bin(value, bytes.data());
  BN_free(value);
  if (bytes.empty())
    bytes.push_back(0);
  return bytes;
}

// Signs RS256 delegation claims with one named credential. It keeps plain pointers to HelloKeys
// and the pool, so both must outlive it and any signature still in progress.
class HelloDelegationKey final : public auth::DelegationKey {
 public:
  HelloDelegationKey(HelloKeys* keys, std::string name, asio::thread_pool& blocking)
      : keys_(keys), name_(std::move(name)), blocking_(&blocking) {}

  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      auth::DelegationClaims claims) override {
    const std::string input = auth::delegation_signing_input(claims, auth::DelegationAlg::RS256);
    // The work owns its copy of the input, and the same string is used again at the end: the
    // signature must cover exactly the text that finish_compact_jws() joins it to.
    Sign work{keys_, name_, input};
    auto signature = co_await async::run_blocking(*blocking_, work);
    // The outer expected fails when run_blocking() does, the inner one when HelloKeys::sign()
    // does. Both have to be ruled out before **signature may be read.
    if (!signature)
      co_return std::unexpected(signature.error());
    if (!*signature)
      co_return std::unexpected(signature->error());
    co_return auth::finish_compact_jws(input, **signature);
  }

 private:
  struct Sign {
    HelloKeys* keys;
    std::string name;
    std::string input;
    std::expected<std::vector<std::uint8_t>, std::string> operator()() const {
      return keys->sign(name, base::as_bytes(input));
    }
  };
  HelloKeys* keys_;
  std::string name_;
  asio::thread_pool* blocking_;
};

struct Available {
  HelloKeys* keys;
  bool operator()() const { return keys->available(); }
};
struct Create {
  HelloKeys* keys;
  std::expected<std::string, std::string> operator()() const { return keys->create(); }
};
struct Remove {
  HelloKeys* keys;
  std::string name;
  std::expected<void, std::string> operator()() const { return keys->remove(name); }
};

}  // namespace

std::shared_ptr<HelloCredentials> unsupported_hello() {
  return std::make_shared<Unsupported>();
}

// Turns a status from a call that did complete into success or a text for the user. A status
// without a case of its own keeps its number in the text, so an unlisted 7 reads "Windows Hello
// failed (7)".
std::expected<void, std::string> check_hello_status(int status) {
  switch (status) {
    case kHelloSuccess:
      return {};
    case kHelloNotFound:
      return std::unexpected(std::string("the Windows Hello key is gone"));
    case kHelloUserCanceled:
      return std::unexpected(std::string("Windows Hello was cancelled"));
    default:
      return std::unexpected("Windows Hello failed (" + std::to_string(status) + ")");
  }
}

std::expected<nlohmann::json, std::string> rsa_spki_jwk(std::span<const std::uint8_t> der) {
  // d2i_PUBKEY moves cursor past the bytes it parsed, so comparing it with the end of der also
  // refuses a valid key that is followed by extra bytes.
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  // OpenSSL queues errors per thread; a failed parse left there could be mistaken for the failure
  // of a later call on the same thread.
  ERR_clear_error();
  if (key == nullptr || cursor != der.data() + der.size() ||
      EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return std::unexpected(std::string("the public key is not an RSA SubjectPublicKeyInfo"));
  }
  auto n = bn_param(key, OSSL_PKEY_PARAM_RSA_N);
  auto e = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
  EVP_PKEY_free(key);
  if (!n)
    return std::unexpected(n.error());
  if (!e)
    return std::unexpected(e.error());
  // nlohmann::json keeps members sorted: e, kty, n.
  return nlohmann::json{
      {"e", base::base64url_encode(*e)}, {"kty", "RSA"}, {"n", base::base64url_encode(*n)}};
}

HelloKeys::HelloKeys(std::shared_ptr<HelloCredentials> credentials,
                     std::shared_ptr<const async::Clock> clock)
    : credentials_(std::move(credentials)), names_(kHelloPrefix, std::move(clock)) {}

bool HelloKeys::available() {
  auto supported = credentials_->is_supported();
  return supported && *supported;
}

std::expected<std::string, std::string> HelloKeys::create() {
  const std::string name = names_.next();
  auto status = credentials_->request_create(name);
  if (!status)
    return std::unexpected(status.error());
  if (auto checked = check_hello_status(*status); !checked)
    return std::unexpected(checked.error());
  // From here on a failure deletes the new credential: the page never learns
  // its name, so nothing else ever would.
  auto spki = credentials_->public_key(name);
  std::expected<nlohmann::json, std::string> jwk =
      spki ? rsa_spki_jwk(*spki) : std::unexpected(spki.error());
  if (!jwk) {
    (void)credentials_->remove(name);
    return std::unexpected(jwk.error());
  }
  // ordered_json keeps key_name ahead of jwk, where plain json would sort jwk first. Parsing the
  // dumped jwk again carries its sorted member order over unchanged.
  nlohmann::ordered_json out;
  out["key_name"] = name;
  out["jwk"] = nlohmann::ordered_json::parse(jwk->dump());
  return out.dump();
}

std::expected<void, std::string> HelloKeys::remove(std::string_view key_name) {
  return credentials_->remove(key_name);
}

std::expected<std::vector<std::uint8_t>, std::string> HelloKeys::sign(
    std::string_view key_name, std::span<const std::uint8_t> message) {
  // Checked before open(), so the name of another kind of key never reaches the credential store.
  if (!key_name.starts_with(kHelloPrefix))
    return std::unexpected(not_a_hello_key(key_name));
  auto opened = credentials_->open(key_name);
  if (!opened)
    return std::unexpected(opened.error());
  if (auto checked = check_hello_status(*opened); !checked)
    return std::unexpected(checked.error());
  auto signed_message = credentials_->request_sign(key_name, message);
  if (!signed_message)
    return std::unexpected(signed_message.error());
  if (auto checked = check_hello_status(signed_message->status); !checked)
    return std::unexpected(checked.error());
  return std::move(signed_message->signature);
}

std::shared_ptr<auth::DelegationKey> HelloKeys::delegation_key(std::string key_name,
                                                               asio::thread_pool& blocking) {
  return std::make_shared<HelloDelegationKey>(this, std::move(key_name), blocking);
}

asio::awaitable<std::expected<std::string, std::string>> native_hello_available(
    HelloKeys& keys, asio::thread_pool& blocking) {
  Available work{&keys};
  auto supported = co_await async::run_blocking(blocking, work);
  // A failed support query and a failed pool run both read as "false", so this command answers
  // without an error in either case.
  co_return std::string(supported && *supported ? "true" : "false");
}

asio::awaitable<std::expected<std::string, std::string>> native_hello_create(
    HelloKeys& keys, asio::thread_pool& blocking) {
  Create work{&keys};
  auto created = co_await async::run_blocking(blocking, work);
  if (!created)
    co_return std::unexpected(created.error());
  // The inner value is itself an expected, so this one return passes on either the JSON from
  // create() or its error text.
  co_return *created;
}

asio::awaitable<std::expected<std::string, std::string>> native_hello_delete(
    HelloKeys& keys, asio::thread_pool& blocking, nlohmann::json args) {
  auto name = take_string(args, "native_hello_delete", "keyName");
  if (!name)
    co_return std::unexpected(name.error());
  // HelloKeys::remove() forwards whatever name it is given, so the prefix has to be checked here,
  // ahead of the blocking work.
  if (!name->starts_with(kHelloPrefix))
    co_return std::unexpected(not_a_hello_key(*name));
  Remove work{&keys, std::move(*name)};
  auto removed = co_await async::run_blocking(blocking, work);
  if (!removed)
    co_return std::unexpected(removed.error());
  if (!*removed)
    co_return std::unexpected(removed->error());
  co_return std::string("null");
}

}  // namespace quorbel::desktop
