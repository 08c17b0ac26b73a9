/*
 * Checks how the machine key is opened and used to sign delegation tokens, how signed requests
 * built on it reach the backend double, and how vault state and backend errors are put into words.
 * The key functions take the vault's lock as an argument, so a test locks first and then looks at
 * the key slot under that same lock. Request tests go through the fixture's send and then read the
 * double's log to see what arrived. The last two tests need neither vault nor backend.
 */
#include "quorbel/service/backend.hpp"

#include <gtest/gtest.h>

#include "quorbel/base/codec.hpp"
#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;
using testing::KeyStorageCall;
using testing::status_text;
using testing::VaultHarness;

// The span points into the text passed in, so that text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The session key is new on every call and its private half is dropped on return, so these claims
// serve to check tokens locally. The nonce is a fixed text, not one fetched from the double.
auth::DelegationClaims claims_for(const VaultHarness& h) {
  auto session = base::P256PrivateKey::generate();
  return {h.backend.origin(), "cred-1", "nonce-1",
          auth::public_jwk_from_point(session->public_point())};
}

TEST(OpenMachineKey, WithoutEnrollmentTheSlotBecomesNone) {
  VaultHarness h;
  auto lock = h.vault->lock();
  auto key = open_machine_key(lock);
  // Having no key is a success that holds a null pointer, not an error; callers have to test both
  // levels.
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, nullptr);
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::None);
}

TEST(OpenMachineKey, AKeyDeletedBehindTheServicesBackIsLookedUpAgainEachTime) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.keys.erase(h.enrolled_key_name());
  // The reload comes after the erase so that the vault has no open handle left from the enrollment
  // and must look the key up by name.
  h.reload();
  h.clear_events();
  auto lock = h.vault->lock();
  const std::size_t opens = h.keys.tpm->calls(KeyStorageCall::OpenKey);
  EXPECT_EQ(sign_machine_delegation(lock, claims_for(h)),
            std::unexpected(ErrorCode::KeyUnavailable));
  // A missing key leaves the slot at NotLookedUp and not at None, which is why the second call
  // opens again: two calls, two more OpenKey calls than the count taken above.
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::NotLookedUp);
  EXPECT_EQ(sign_machine_delegation(lock, claims_for(h)),
            std::unexpected(ErrorCode::KeyUnavailable));
  EXPECT_EQ(h.keys.tpm->calls(KeyStorageCall::OpenKey), opens + 2);
  EXPECT_TRUE(h.texts().empty());
}

TEST(SignMachineDelegation, SignsWithTheMachineKeyAndKeepsItOpen) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  const std::string key_name = h.enrolled_key_name();
  h.reload();
  auto lock = h.vault->lock();
  const auto claims = claims_for(h);
  const auto token = sign_machine_delegation(lock, claims);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->second, KeyKind::Tpm);
  const std::string input = auth::delegation_signing_input(claims, auth::DelegationAlg::ES256);
  ASSERT_TRUE(token->first.starts_with(input + "."));
  // The token is the signing input, a dot and the signature, so the signature starts one character
  // past the input.
  const auto signature = base::base64url_decode(token->first.substr(input.size() + 1));
  // An ES256 signature in a token is r and s side by side, 32 bytes each, with no DER wrapping.
  ASSERT_TRUE(signature && signature->size() == 64);
  base::P256Signature rs{};
  std::copy(signature->begin(), signature->end(), rs.begin());
  // Verifying against the stored key's public point shows that the machine key signed, not the
  // session key named in the claims.
  EXPECT_TRUE(base::p256_verify(*h.keys.public_point(key_name), bytes_of(input), rs));
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::Open);
}

TEST(SignMachineDelegation, AFailingKeyIsLoggedAndKeyUnavailable) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.clear_events();
  // There is no reload here, so the handle opened by the enrollment is used and the failure comes
  // from signing itself. Unlike a missing key, it is logged and the slot stays Open.
  h.keys.script(KeyStorageCall::SignHash, platform::kNteDeviceNotReady);
  auto lock = h.vault->lock();
  EXPECT_EQ(sign_machine_delegation(lock, claims_for(h)),
            std::unexpected(ErrorCode::KeyUnavailable));
  EXPECT_EQ(h.texts(), std::vector<std::string>{"The device key failed: " +
                                                status_text(platform::kNteDeviceNotReady)});
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::Open);
}

class SendMachineSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.enroll());
    origin.emplace(*net::Url::parse(h.backend.origin()));
  }
  // Holds the vault's lock for the whole request, because the key reference comes from the slot
  // the lock guards. The double dereference of key needs an enrolled vault with its key in place,
  // which SetUp provides.
  std::expected<net::HttpResponse, BackendError> send(
      std::string_view method, std::string_view path,
      std::chrono::seconds timeout = std::chrono::seconds(5)) {
    auto lock = h.vault->lock();
    auto key = open_machine_key(lock);
    const BackendClient client = backend_http_client(*origin, timeout, *h.vault);
    return send_machine_signed(client, method, path, "cred-1", **key, h.vault->options().clock);
  }
  VaultHarness h;
  std::optional<net::Url> origin;
};

TEST_F(SendMachineSigned, EachCallHasItsOwnNonceAndSessionKey) {
  ASSERT_EQ(send("GET", "/api/device")->status, 200);
  ASSERT_EQ(send("GET", "/api/device")->status, 200);
  const auto sent = h.backend.requests("/api/device");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& entry : sent)
    EXPECT_TRUE(entry.at("verified").get<bool>()) << entry.dump();
  // Different key ids mean that the session key was made afresh for the second call.
  EXPECT_NE(sent[0].at("keyid"), sent[1].at("keyid"));
  EXPECT_EQ(h.backend.requests("/open/auth/nonce").size(), 2u);
}

TEST_F(SendMachineSigned, ARefusedNonceStopsTheCall) {
  // The status of the nonce request becomes the error of the whole call, and the device request is
  // not sent.
  h.backend.fault({{"path", "/open/auth/nonce"}, {"status", 404}});
  const auto answer = send("GET", "/api/device");
  ASSERT_FALSE(answer);
  EXPECT_EQ(backend_error_text(answer.error()), "refused with HTTP 404");
  EXPECT_TRUE(h.backend.requests("/api/device").empty());
}

TEST_F(SendMachineSigned, NonceBodies) {
  // A 200 answer without a nonce counts as Unreachable, not as Refused. The fault is limited to
  // one use so that the second part of the test can script its own nonce answer.
  h.backend.fault({{"path", "/open/auth/nonce"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
  const auto empty = send("GET", "/api/device");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(std::holds_alternative<Unreachable>(empty.error()));
  EXPECT_TRUE(h.backend.requests("/api/device").empty());
  // A member of another name beside the nonce is fine (the double verifies
  // the nonce it issued, so this request is refused there, but it is sent).
  h.backend.fault({{"path", "/open/auth/nonce"},
                   {"status", 200},
                   {"body", R"({"nonce":"n-1","expires":"later"})"},
                   {"times", 1}});
  const auto extra = send("GET", "/api/device");
  ASSERT_TRUE(extra);
  EXPECT_EQ(h.backend.requests("/api/device").size(), 1u);
}

TEST_F(SendMachineSigned, AnAnswerThatDoesNotComeInTimeIsUnreachable) {
  // The delay of 3000 ms is well past the timeout of 1 second, so the client gives up before the
  // headers come.
  h.backend.fault({{"path", "/api/device"}, {"delay_ms", 3000}});
  const auto answer = send("GET", "/api/device", std::chrono::seconds(1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(backend_error_text(answer.error()),
            "unreachable: timed out waiting for the response headers");
}

TEST_F(SendMachineSigned, A401IsAResponseNotAnError) {
  h.backend.fault({{"path", "/api/device"}, {"status", 401}});
  const auto answer = send("GET", "/api/device");
  // Here a status of 401 on the request itself stays a response, so the caller can read it; a
  // refusal of the nonce is an error instead.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
}

TEST_F(SendMachineSigned, ALogoutCoversNoBody) {
  ASSERT_EQ(send("POST", "/api/logout")->status, 200);
  const auto sent = h.backend.requests("/api/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].at("verified").get<bool>());
  // With no body there is nothing to digest, so the header must be absent, not computed over an
  // empty text.
  EXPECT_FALSE(sent[0].at("headers").contains("content-digest"));
}

TEST(VaultStatus, NeverEnrolledAndReleased) {
  VaultState state;
  EXPECT_EQ(vault_status(state), ipc::Status{});
  state.saved.removed = true;
  ipc::Status removed;
  removed.removed = true;
  EXPECT_EQ(vault_status(state), removed);
  // The members are credential id, origin, key name, device name, tenant id and tenant name, in
  // that order. The key name "k" does not show up in the status, and the empty last member becomes
  // a tenant name of nullopt.
  state.saved.enrollment = SavedEnrollment{"c", "https://api.quorbel.no", "k", "Engine", "t", {}};
  const auto status = vault_status(state);
  EXPECT_EQ(status.enrollment, (Enrollment{"c", "https://api.quorbel.no"}));
  EXPECT_EQ(status.device_name, "Engine");
  EXPECT_EQ(status.tenant_id, "t");
  EXPECT_EQ(status.tenant_name, std::nullopt);
}

TEST(BackendErrorText, BothForms) {
  EXPECT_EQ(backend_error_text(Refused{404}), "refused with HTTP 404");
  EXPECT_EQ(backend_error_text(Unreachable{"timed out"}), "unreachable: timed out");
}

}  // namespace
}  // namespace quorbel::service
