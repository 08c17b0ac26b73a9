// Test-only tool: creates a personal key (on the scripted key storage) and a
// Windows Hello key (on the double) through the commands' own code, signs a
// delegation token with each, and prints them for the Node oracle
// (testing/oracles/desktop_keys.test.ts).
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "quorbel/base/codec.hpp"
#include "quorbel/desktop/hello_double.hpp"
#include "quorbel/desktop/hello_key.hpp"
#include "quorbel/desktop/personal_key.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"

using namespace quorbel;
using nlohmann::json;

namespace {

// Starts the coroutine on the pool and blocks the calling thread until it ends; get() rethrows
// what the coroutine threw. Call it from outside the pool, since a blocked pool thread might be
// the one the coroutine needs.
template <class T>
T run(asio::thread_pool& pool, asio::awaitable<T> op) {
  return asio::co_spawn(pool, std::move(op), asio::use_future).get();
}

// The session's private key is destroyed on return. Only its public point lives on, as a JWK
// inside the claims.
auth::DelegationClaims claims(const std::string& sub) {
  auto session = base::P256PrivateKey::generate();
  return {"https://api.example", sub, "nonce-1",
          auth::public_jwk_from_point(session->public_point())};
}

}  // namespace

int main() {
  asio::thread_pool runtime(2);
  asio::thread_pool blocking(2);
  auto presence = std::make_shared<platform::testing::FakeTpmPresence>();
  // Makes the double report the Windows status for a missing TPM, so the run does not depend on
  // the machine's hardware.
  presence->script_status(platform::kTbsETpmNotFound);
  desktop::PersonalKeys personal(device_key::DeviceKeyStore(
      presence, std::make_shared<platform::testing::FakeKeyStorageProvider>(),
      std::make_shared<platform::testing::FakeKeyStorageProvider>()));
  auto created = run(runtime, desktop::native_personal_create(personal, blocking));
  const json personal_key = json::parse(created.value());
  // Opens the key again by the name that creation reported, so the signing also proves that name
  // usable.
  auto opened = personal.open(personal_key["key_name"].get<std::string>());
  desktop::PersonalDelegationKey personal_signer(opened.value(), blocking);
  auto personal_token = run(runtime, personal_signer.sign_delegation(claims("p-1")));

  auto double_hello = std::make_shared<desktop::testing::ScriptedHello>();
  desktop::HelloKeys hello(double_hello);
  auto hello_created = run(runtime, desktop::native_hello_create(hello, blocking));
  const json hello_key = json::parse(hello_created.value());
  const std::string hello_name = hello_key["key_name"];
  auto hello_token =
      run(runtime, hello.delegation_key(hello_name, blocking)->sign_delegation(claims("h-1")));
  auto spki = double_hello->public_key(hello_name);

  // The creation results go in as their JSON text, not as the parsed objects, so a reader has to
  // parse those two fields a second time.
  const json out = {{"personal", {{"created", *created}, {"token", personal_token.value()}}},
                    {"hello",
                     {{"created", *hello_created},
                      {"token", hello_token.value()},
                      {"spki", base::base64_encode(spki.value())}}}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
