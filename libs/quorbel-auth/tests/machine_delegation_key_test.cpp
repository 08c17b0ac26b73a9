/*
 * Tests check_machine_delegation on its own, then MachineDelegationKey inside a whole signer. A
 * fixture test sets reply and calls authorize_text, which runs authorize() on io with scripted
 * nonces and a fake clock. The key's callback lands in answer, which records the nonce and key it
 * was sent and returns reply. The outcome comes back as one string to compare. The tests are
 * compiled only when QUORBEL_TEST_SEAMS is defined.
 */
#include "quorbel/auth/machine_delegation_key.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <mutex>

#include "quorbel/testing/async_support.hpp"
#include "signer_fakes.hpp"

// Virtual time needs the test seams (async::FakeClock).
#ifdef QUORBEL_TEST_SEAMS
#include "quorbel/async/testing/fake_clock.hpp"

namespace quorbel::auth {
namespace {

using testing::settle_until;
using testing::start;

// Takes the origin first and the credential id second, the reverse of MachineDelegation, where the
// id comes before the origin.
DelegationClaims claims_for(std::string aud, std::string sub) {
  return DelegationClaims{std::move(aud), std::move(sub), "n-1",
                          PublicJwk{"EC", "P-256", "xx", "yy"}};
}

TEST(CheckMachineDelegation, MatchingEnrollmentGivesTheTokenAsReceived) {
  auto token = check_machine_delegation(claims_for("https://api.example.test", "machine-7"),
                                        {"a.b.c", "machine-7", "https://api.example.test"});
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "a.b.c");
}

TEST(CheckMachineDelegation, AnyDifferenceNamesBothEnrollments) {
  // Each row differs from the claims in one respect: the id, the host, an added port, or the case
  // of one letter. The comparison is thus exact, and a port counts as part of the origin.
  struct Case {
    const char* credential_id;
    const char* origin;
  } cases[] = {
      {"machine-8", "https://api.example.test"},
      {"machine-7", "https://other.example.test"},
      {"machine-7", "https://api.example.test:8443"},
      {"Machine-7", "https://api.example.test"},
  };
  for (const auto& c : cases) {
    auto token = check_machine_delegation(claims_for("https://api.example.test", "machine-7"),
                                          {"a.b.c", c.credential_id, c.origin});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), std::string("the service is enrolled as ") + c.credential_id + " at " +
                                 c.origin + ", not machine-7 at https://api.example.test");
  }
}

class MachineKeyTest : public ::testing::Test {
 protected:
  // The key is given a thread pool, so this may run off the test's thread; the lock covers the
  // recording and the read of reply together.
  std::expected<MachineDelegation, std::string> answer(const std::string& nonce,
                                                       const PublicJwk& jwk) {
    const std::lock_guard hold(mutex);
    sent_nonce = nonce;
    sent_jwk = jwk;
    return reply;
  }

  std::shared_ptr<Signer> make_signer() {
    auto origin = net::Url::parse("https://api.example.test");
    EXPECT_TRUE(origin);
    // The callback captures the fixture by pointer, so the key must not call it once the fixture
    // is gone.
    auto key = std::make_shared<MachineDelegationKey>(
        [this](const std::string& nonce, const PublicJwk& jwk) { return answer(nonce, jwk); },
        pool);
    return *new_signer("machine-7", *origin, key, nonces, clock);
  }

  // Folds three outcomes into one string: "threw" when authorize() ended without a result, "ok "
  // and the authorization value on success, or else the error's text.
  std::string authorize_text() {
    auto signer = make_signer();
    auto outcome = start(io, signer->authorize());
    EXPECT_TRUE(settle_until(io, [&] { return outcome->done(); }));
    if (!outcome->value)
      return "threw";
    return *outcome->value ? "ok " + (**outcome->value)->authorization
                           : auth_error_text(outcome->value->error());
  }

  asio::io_context io;
  asio::thread_pool pool{1};
  std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
  std::shared_ptr<testing::ScriptedNonces> nonces = std::make_shared<testing::ScriptedNonces>();
  // Taken only in answer. Tests touch reply, sent_nonce and sent_jwk without it, so they must set
  // reply before authorize_text and read the others after it returns.
  std::mutex mutex;
  std::expected<MachineDelegation, std::string> reply;
  std::string sent_nonce;
  PublicJwk sent_jwk;
};

TEST_F(MachineKeyTest, SendsTheNonceAndTheSessionKey) {
  reply = MachineDelegation{"h.c.s", "machine-7", "https://api.example.test"};
  EXPECT_EQ(authorize_text(), "ok Bearer h.c.s");
  EXPECT_EQ(sent_nonce, "nonce-1");
  EXPECT_EQ(sent_jwk.kty, "EC");
  // A 32-byte coordinate is 256 bits, which at 6 bits a character takes 43 characters of unpadded
  // base64url.
  EXPECT_EQ(sent_jwk.x.size(), 43u);
}

TEST_F(MachineKeyTest, ServiceEnrolledElsewhereIsSignFailed) {
  reply = MachineDelegation{"h.c.s", "machine-9", "https://api.example.test"};
  EXPECT_EQ(authorize_text(),
            "the device key failed to sign a delegation token: the service is enrolled as "
            "machine-9 at https://api.example.test, not machine-7 at https://api.example.test");
}

TEST_F(MachineKeyTest, PipeFailureGivesThePipeErrorsText) {
  reply = std::unexpected("not enrolled");
  EXPECT_EQ(authorize_text(), "the device key failed to sign a delegation token: not enrolled");
}

}  // namespace
}  // namespace quorbel::auth

#endif  // QUORBEL_TEST_SEAMS
