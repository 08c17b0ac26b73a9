/*
 * Creates, opens and deletes the device keys behind personal logins, and signs ES256 delegations
 * with them. PersonalKeys makes the blocking calls to the key store under names that KeyNames
 * hands out; the native_personal_* coroutines run those calls on a thread pool and give back JSON
 * text. An opened key is shared with PersonalDelegationKey, which signs on its pool and joins the
 * signature to the signed text. Store errors turn into text on the way out, apart from the name
 * collision that create() answers with another try.
 */
#include "quorbel/desktop/personal_key.hpp"

#include <nlohmann/json.hpp>

#include "quorbel/async/blocking.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/desktop/dispatcher.hpp"

namespace quorbel::desktop {
namespace {

using nlohmann::ordered_json;

// A name another creation already took is tried again under a new one; the
// bound only stops a store that refuses every name.
constexpr int kCreateAttempts = 16;

// A clock set before 1970 gives a negative count, which would become a huge number when cast to
// unsigned; it is taken as 0 instead.
std::uint64_t unix_nanos(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// Shares ownership of the opened key, so the key stays alive while the pool signs with it,
// whatever happens to the object that started the work.
struct SignDelegation {
  std::shared_ptr<OpenedPersonalKey> key;
  std::string input;
  std::expected<base::P256Signature, platform::IoError> operator()() const {
    return key->sign(base::as_bytes(input));
  }
};

}  // namespace

// Gives the name as a JSON string, quotes included, for use in error texts. Names can come from
// the page, and the replace handler keeps one with invalid UTF-8 from making dump() throw.
std::string quoted_name(std::string_view name) {
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string new_personal_key_json(const NewPersonalKey& key) {
  const ordered_json jwk = {
      {"kty", key.jwk.kty}, {"crv", key.jwk.crv}, {"x", key.jwk.x}, {"y", key.jwk.y}};
  const ordered_json out = {{"key_name", key.key_name}, {"jwk", jwk}, {"key_kind", key.key_kind}};
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

KeyNames::KeyNames(std::string_view prefix, std::shared_ptr<const async::Clock> clock)
    : prefix_(prefix), clock_(std::move(clock)) {}

std::string KeyNames::next() {
  const std::uint64_t now = unix_nanos(clock_->wall_now());
  const std::lock_guard hold(mutex_);
  // Names from one KeyNames never repeat, even if the clock stands still or is set back: with
  // last_ at 500, a reading of 500 gives 501, and a reading of 300 after that gives 502. The mutex
  // keeps two threads from taking the same number.
  last_ = std::max(now, last_ + 1);
  return prefix_ + std::to_string(last_);
}

std::expected<base::P256Signature, platform::IoError> OpenedPersonalKey::sign(
    std::span<const std::uint8_t> message) {
  // Signatures with one opened key run one at a time, even when several pool threads share it.
  const std::lock_guard hold(mutex_);
  return device_key::sign_with_device_key(key_, message);
}

// A store that could not be opened does not stop construction. Its error is kept as text, and
// create(), remove() and open() return it when they come to need the store.
PersonalKeys::PersonalKeys(std::expected<device_key::DeviceKeyStore, platform::IoError> store,
                           std::shared_ptr<const async::Clock> clock)
    : store_(store ? decltype(store_)(std::move(*store))
                   : decltype(store_)(std::unexpect, store.error().text())),
      names_(kPersonalPrefix, std::move(clock)) {}

std::expected<NewPersonalKey, std::string> PersonalKeys::create() {
  if (!store_)
    return std::unexpected(store_.error());
  // Holds the text of the latest name collision, which is what the caller gets if all 16 attempts
  // collide. Any other store error returns at once, since a new name would not help.
  std::string taken;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = names_.next();
    auto key = store_->create_device_key(name, device_key::IfKeyExists::Refuse);
    if (!key) {
      if (key.error().os_code() == platform::kNteExists) {
        taken = key.error().text();
        continue;
      }
      return std::unexpected(key.error().text());
    }
    auto jwk = device_key::export_public_jwk(*key);
    if (!jwk) {
      // A key the page never learns of would stay behind for good.
      const std::string text = jwk.error().text();
      (void)device_key::delete_device_key(std::move(*key));
      return std::unexpected(text);
    }
    const std::string kind(device_key::key_kind_text(key->kind()));
    return NewPersonalKey{name, std::move(*jwk), kind};
  }
  return std::unexpected(taken);
}

std::expected<void, std::string> PersonalKeys::remove(std::string_view key_name) {
  if (!store_)
    return std::unexpected(store_.error());
  auto key = store_->open_device_key(key_name);
  if (!key)
    return std::unexpected(key.error().text());
  // An absent key counts as deleted, so repeating a delete succeeds. open() treats the same empty
  // result as an error, because it has nothing to sign with.
  if (!*key)
    return {};
  if (auto deleted = device_key::delete_device_key(std::move(**key)); !deleted)
    return std::unexpected(deleted.error().text());
  return {};
}

std::expected<std::shared_ptr<OpenedPersonalKey>, std::string> PersonalKeys::open(
    std::string_view key_name) {
  if (!key_name.starts_with(kPersonalPrefix))
    return std::unexpected(quoted_name(key_name) + " is not a personal login's key");
  if (!store_)
    return std::unexpected(store_.error());
  auto key = store_->open_device_key(key_name);
  if (!key)
    return std::unexpected(key.error().text());
  if (!*key)
    return std::unexpected(std::string(kPersonalKeyGone));
  return std::make_shared<OpenedPersonalKey>(std::move(**key));
}

asio::awaitable<std::expected<std::string, std::string>> PersonalDelegationKey::sign_delegation(
    auth::DelegationClaims claims) {
  const std::string input = auth::delegation_signing_input(claims, auth::DelegationAlg::ES256);
  SignDelegation work{key_, input};
  auto signature = co_await async::run_blocking(*blocking_, work);
  // The outer error is already text from run_blocking(); the inner one is an IoError from signing
  // and still has to be turned into text.
  if (!signature)
    co_return std::unexpected(signature.error());
  if (!*signature)
    co_return std::unexpected(signature->error().text());
  co_return auth::finish_compact_jws(input, **signature);
}

}  // namespace quorbel::desktop

namespace quorbel::desktop {
namespace {

struct CreatePersonal {
  PersonalKeys* keys;
  std::expected<NewPersonalKey, std::string> operator()() const { return keys->create(); }
};
struct DeletePersonal {
  PersonalKeys* keys;
  std::string name;
  std::expected<void, std::string> operator()() const { return keys->remove(name); }
};

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> native_personal_create(
    PersonalKeys& keys, asio::thread_pool& blocking) {
  CreatePersonal work{&keys};
  auto created = co_await async::run_blocking(blocking, work);
  if (!created)
    co_return std::unexpected(created.error());
  if (!*created)
    co_return std::unexpected(created->error());
  co_return new_personal_key_json(**created);
}

asio::awaitable<std::expected<std::string, std::string>> native_personal_delete(
    PersonalKeys& keys, asio::thread_pool& blocking, nlohmann::json args) {
  auto name = take_string(args, "native_personal_delete", "keyName");
  if (!name)
    co_return std::unexpected(name.error());
  // PersonalKeys::remove() does not look at the prefix, so a name of another kind has to be turned
  // away here, before the store is asked to delete it.
  if (!name->starts_with(kPersonalPrefix))
    co_return std::unexpected(quoted_name(*name) + " is not a personal login's key");
  DeletePersonal work{&keys, std::move(*name)};
  auto deleted = co_await async::run_blocking(blocking, work);
  if (!deleted)
    co_return std::unexpected(deleted.error());
  if (!*deleted)
    co_return std::unexpected(deleted->error());
  co_return std::string("null");
}

}  // namespace quorbel::desktop
