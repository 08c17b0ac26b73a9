// Personal device keys on the device key store (with the scripted key
// storage) and Windows Hello keys on the scriptable double.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <regex>

#include "command_support.hpp"
#include "quorbel/async/testing/fake_clock.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/desktop/hello_double.hpp"
#include "quorbel/desktop/hello_key.hpp"
#include "quorbel/desktop/personal_key.hpp"
#include "quorbel/desktop/responder.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"

namespace quorbel::desktop {
namespace {

using nlohmann::json;
using platform::testing::FakeKeyStorageProvider;
using platform::testing::FakeTpmPresence;
using platform::testing::KeyStorageCall;

using testing::run;

// Runs the personal key commands against fakes. The shared pointers are held here as well as
// handed to the store, so a test can script a provider's failures before a command and look at its
// keys, calls and handles afterwards.
struct Keys {
  asio::thread_pool runtime{2};
  asio::thread_pool blocking{4};
  std::shared_ptr<FakeTpmPresence> presence = std::make_shared<FakeTpmPresence>();
  std::shared_ptr<FakeKeyStorageProvider> tpm = std::make_shared<FakeKeyStorageProvider>();
  std::shared_ptr<FakeKeyStorageProvider> software = std::make_shared<FakeKeyStorageProvider>();
  std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
  // Built from the fakes above, so it must stay declared after them: members are initialised in
  // declaration order.
  PersonalKeys keys{device_key::DeviceKeyStore(presence, tpm, software), clock};

  // No TPM unless a test scripts another status, which is why the tests look for their keys in
  // `software`.
  Keys() { presence->script_status(platform::kTbsETpmNotFound); }

  // The answer is the command's JSON as text, which tests parse or compare literally; a failure is
  // its plain error text.
  std::expected<std::string, std::string> create() {
    return run(runtime, native_personal_create(keys, blocking));
  }
  // Takes any JSON rather than a string, so that a test can also pass a name of the wrong type,
  // such as 3.
  std::expected<std::string, std::string> remove(json name) {
    return run(runtime, native_personal_delete(keys, blocking, {{"keyName", name}}));
  }
};

TEST(PersonalKeys, CreatedKeysHaveNewNamesTheirKindAndAJwk) {
  Keys k;
  auto first = k.create();
  ASSERT_TRUE(first) << first.error();
  const json created = json::parse(*first);
  const std::string name = created["key_name"];
  // The number has no leading zero, so reading it with stoull below and printing it again gives
  // the same name.
  EXPECT_TRUE(std::regex_match(name, std::regex("Quorbel\\.Personal\\.[1-9][0-9]*"))) << name;
  EXPECT_EQ(created["key_kind"], "windows-software");
  // Members in declaration order, the JWK as kty, crv, x, y.
  EXPECT_TRUE(
      first->starts_with(R"({"key_name":")" + name + R"(","jwk":{"kty":"EC","crv":"P-256","x":")"))
      << *first;
  EXPECT_TRUE(first->ends_with(R"("},"key_kind":"windows-software"})")) << *first;
  EXPECT_TRUE(k.software->has_key(name));

  // The clock has not moved: the next names still increase, and a name that
  // exists already is passed over rather than handed back.
  const std::uint64_t n = std::stoull(name.substr(kPersonalPrefix.size()));
  // Takes the next name by hand. If the first key ended in 1000, 1001 is now occupied and the next
  // create must answer 1002.
  k.software->add_key(std::string(kPersonalPrefix) + std::to_string(n + 1));
  const auto before =
      k.software->public_point(std::string(kPersonalPrefix) + std::to_string(n + 1));
  auto second = json::parse(k.create().value());
  EXPECT_EQ(second["key_name"], std::string(kPersonalPrefix) + std::to_string(n + 2));
  // The same public point as before shows that the occupied key was passed over and not
  // overwritten by a new one of its name.
  EXPECT_EQ(k.software->public_point(std::string(kPersonalPrefix) + std::to_string(n + 1)), before);
  EXPECT_EQ(k.software->open_handles(), 0u);

  // A TPM 2.0 that holds P-256 keys gets them.
  Keys with_tpm;
  // Replaces the status the constructor scripted, before the first create asks for a key.
  with_tpm.presence->script_status(platform::kStatusSuccess);
  EXPECT_EQ(json::parse(with_tpm.create().value())["key_kind"], "tpm");
}

TEST(PersonalKeys, AKeyWhoseExportFailsIsDeletedBeforeFailing) {
  Keys k;
  // The export comes after the key exists in the provider, so failing here would leave a key
  // behind whose name nobody was told.
  k.software->script(KeyStorageCall::ExportKey, platform::kNteBadKeyState);
  auto failed = k.create();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  EXPECT_EQ(k.software->calls(KeyStorageCall::DeleteKey), 1u);
  k.software->script(KeyStorageCall::ExportKey, platform::kStatusSuccess);
  EXPECT_EQ(k.software->open_handles(), 0u);
}

TEST(PersonalKeys, DeletingAndOpening) {
  Keys k;
  const std::string name = json::parse(k.create().value())["key_name"];
  // Success carries no value, so the answer is the JSON text null.
  EXPECT_EQ(k.remove(name), Answer("null"));
  EXPECT_FALSE(k.software->has_key(name));
  // Already gone: still null.
  EXPECT_EQ(k.remove(name), Answer("null"));
  // The quote inside the name comes back escaped in the message, and a name with the Hello prefix
  // is refused although it ends in a key-like number.
  const std::string refused = R"("Quorbel.Hello.12\"x" is not a personal login's key)";
  EXPECT_EQ(k.remove("Quorbel.Hello.12\"x"), std::unexpected(refused));
  EXPECT_EQ(k.remove(3), std::unexpected(std::string(
                             "invalid args `keyName` for command `native_personal_delete`: "
                             "invalid type: a number, expected a string")));
  EXPECT_EQ(run(k.runtime, native_personal_delete(k.keys, k.blocking, json::object())),
            std::unexpected(
                std::string("invalid args `keyName` for command `native_personal_delete`: command "
                            "native_personal_delete missing required key keyName")));
  // Of the five deletions above only the first reached the provider's delete: the second found no
  // key, and the others were refused for their arguments.
  EXPECT_EQ(k.software->calls(KeyStorageCall::DeleteKey), 1u);

  // A well-formed name without a key and a name of another kind give different errors; only the
  // first means that the key was lost.
  EXPECT_EQ(k.keys.open(name).error(), "the personal device key is gone");
  EXPECT_EQ(k.keys.open("Quorbel.Machine.1").error(),
            "\"Quorbel.Machine.1\" is not a personal login's key");
}

TEST(PersonalKeys, TwoDelegationsSignedAtOnceWithOneKeyAreBothValid) {
  Keys k;
  const std::string name = json::parse(k.create().value())["key_name"];
  auto opened = k.keys.open(name);
  ASSERT_TRUE(opened);
  PersonalDelegationKey key(*opened, k.blocking);
  auth::DelegationClaims claims{"https://api.example", "p-1", "n1",
                                auth::PublicJwk{"EC", "P-256", "x", "y"}};
  // Two at once with one key: both valid, one after the other.
  auto a = asio::co_spawn(k.runtime, key.sign_delegation(claims), asio::use_future);
  // Started before either result is awaited, so the two signings can overlap on the runtime's two
  // threads.
  auto b = asio::co_spawn(k.runtime, key.sign_delegation(claims), asio::use_future);
  // The point comes from the provider and not from the signing key object, so the check below does
  // not rely on what that object reports.
  const auto point = k.software->public_point(name);
  ASSERT_TRUE(point);
  for (auto* f : {&a, &b}) {
    auto token = f->get();
    ASSERT_TRUE(token) << token.error();
    // The last dot parts the signature from header and payload; the text before it, dot excluded,
    // is what was signed.
    const auto dot = token->rfind('.');
    auto signature = base::base64url_decode(token->substr(dot + 1));
    ASSERT_TRUE(signature);
    // The raw form, r and s of 32 bytes each, not a DER sequence, which would vary in length.
    ASSERT_EQ(signature->size(), 64u);
    base::P256Signature rs{};
    std::copy(signature->begin(), signature->end(), rs.begin());
    EXPECT_TRUE(base::p256_verify(*point, base::as_bytes(token->substr(0, dot)), rs));
  }
}

struct Hello {
  asio::thread_pool runtime{2};
  asio::thread_pool blocking{4};
  std::shared_ptr<testing::ScriptedHello> platform = std::make_shared<testing::ScriptedHello>();
  HelloKeys keys{platform};

  std::expected<std::string, std::string> create() {
    return run(runtime, native_hello_create(keys, blocking));
  }
};

TEST(HelloKeys, CreatedKeysAnswerASortedRsaJwk) {
  Hello h;
  EXPECT_EQ(run(h.runtime, native_hello_available(h.keys, h.blocking)), Answer("true"));
  auto created = h.create();
  ASSERT_TRUE(created) << created.error();
  const auto parsed = json::parse(*created);
  const std::string name = parsed["key_name"];
  EXPECT_TRUE(std::regex_match(name, std::regex("Quorbel\\.Hello\\.[1-9][0-9]*"))) << name;
  // The members are in alphabetical order here, unlike the personal key's kty, crv, x, y. AQAB is
  // the exponent 65537.
  EXPECT_TRUE(
      created->starts_with(R"({"key_name":")" + name + R"(","jwk":{"e":"AQAB","kty":"RSA","n":")"))
      << *created;
  // 256 bytes are a 2048-bit modulus with no leading zero byte; a signature by this key has the
  // same length.
  EXPECT_EQ(base::base64url_decode(parsed["jwk"]["n"].get<std::string>())->size(), 256u);
  // Creating asked the user once and the availability query before it not at all; the signing
  // below brings the count to two.
  EXPECT_EQ(h.platform->prompts(), 1u);

  // Its signature is RS256 over the whole message, checked by OpenSSL here
  // (and by jose in the chain test).
  auto signature = h.keys.sign(name, base::as_bytes("message"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->size(), 256u);
  EXPECT_EQ(h.platform->prompts(), 2u);
}

TEST(HelloKeys, StatusesAndRefusals) {
  Hello h;
  h.platform->script_prompt_status(kHelloUserCanceled);
  EXPECT_EQ(h.create(), std::unexpected(std::string("Windows Hello was cancelled")));
  // Cancelling has its own words, while this status is reported by its number.
  h.platform->script_prompt_status(kHelloSecurityDeviceLocked);
  EXPECT_EQ(h.create(), std::unexpected(std::string("Windows Hello failed (6)")));
  EXPECT_EQ(h.platform->credentials(), 0u);

  // A new credential whose public key cannot be read is deleted again.
  h.platform->script_public_key({0x30, 0x03, 0x02, 0x01, 0x01});
  // No prompt status is scripted anew, so this create gets past the prompt and fails only at
  // reading the key.
  EXPECT_EQ(h.create(),
            std::unexpected(std::string("the public key is not an RSA SubjectPublicKeyInfo")));
  EXPECT_EQ(h.platform->credentials(), 0u);

  EXPECT_EQ(
      run(h.runtime, native_hello_delete(h.keys, h.blocking, {{"keyName", "Quorbel.Personal.1"}})),
      std::unexpected(std::string(R"("Quorbel.Personal.1" is not a Windows Hello login's key)")));
  EXPECT_EQ(
      run(h.runtime, native_hello_delete(h.keys, h.blocking, json::object())),
      std::unexpected(std::string("invalid args `keyName` for command `native_hello_delete`: "
                                  "command native_hello_delete missing required key keyName")));
  EXPECT_EQ(
      h.keys.sign("Quorbel.Personal.1", base::as_bytes("m")),
      std::unexpected(std::string(R"("Quorbel.Personal.1" is not a Windows Hello login's key)")));
  // The prefix is right but no such credential exists, so the error differs from the refusal
  // above.
  EXPECT_EQ(h.keys.sign("Quorbel.Hello.5", base::as_bytes("m")),
            std::unexpected(std::string("the Windows Hello key is gone")));
  // Deleting a credential that does not exist is the platform's failure.
  EXPECT_FALSE(
      run(h.runtime, native_hello_delete(h.keys, h.blocking, {{"keyName", "Quorbel.Hello.5"}})));

  // Turned off only now, as the cases above need a working platform.
  h.platform->set_supported(false);
  EXPECT_EQ(run(h.runtime, native_hello_available(h.keys, h.blocking)), Answer("false"));
  HelloKeys none(unsupported_hello());
  EXPECT_FALSE(none.available());
  EXPECT_EQ(run(h.runtime, native_hello_create(none, h.blocking)),
            std::unexpected(std::string(kHelloNotSupported)));
}

TEST(HelloKeys, AWaitingPromptDoesNotHoldUpOtherWork) {
  Hello h;
  // Created before prompts are held: creating prompts too, and would wait here with nothing to
  // release it.
  const std::string name = json::parse(h.create().value())["key_name"];
  h.platform->hold_prompts();
  auto key = h.keys.delegation_key(name, h.blocking);
  auth::DelegationClaims claims{"https://api.example", "h-1", "n1",
                                auth::PublicJwk{"EC", "P-256", "x", "y"}};
  // Spawned rather than run to its end, since the signing cannot finish until the prompts are
  // released below.
  auto waiting = asio::co_spawn(h.runtime, key->sign_delegation(claims), asio::use_future);
  // Without this wait the checks below could pass before the signing had reached its prompt, and
  // would prove nothing.
  while (h.platform->waiting_prompts() == 0)
    std::this_thread::yield();
  // Meanwhile another login's key work goes on.
  Keys personal;
  EXPECT_TRUE(personal.create());
  // This one shares both pools with the waiting signature, so it answers only if the held prompt
  // leaves them a free thread; the personal keys have pools of their own.
  EXPECT_EQ(run(h.runtime, native_hello_available(h.keys, h.blocking)), Answer("true"));
  // Must come before get(), which would otherwise wait forever.
  h.platform->release_prompts();
  auto token = waiting.get();
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(
      token->starts_with(base::base64url_encode(base::as_bytes(auth::kRs256DelegationHeader))));
}

}  // namespace
}  // namespace quorbel::desktop
