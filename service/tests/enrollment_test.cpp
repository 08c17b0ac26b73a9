/*
 * Enrolls a vault with an invite code against the backend double and checks what is left behind on
 * success and after a failure at each of several steps. The work runs in a fixed order: check the
 * origin, resolve the invite, create the key, export its public half, claim the invite, save the
 * vault file and publish the enrollment. Each outcome is judged by the answer, the log, the key
 * store, the file, the subscriber and the double's requests together. A table of failures covers
 * the steps before the save, and tests of their own cover the save and key names.
 */
#include "quorbel/service/enrollment.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;
using testing::kClient;
using testing::KeyStorageCall;
using testing::starts_with;
using testing::status_text;
using testing::VaultHarness;

TEST(Enrollment, EnrollsAndStoresTheEnrollment) {
  VaultHarness h;
  // Subscribed before the enrollment, so that has_changed reports this very change.
  auto subscriber = h.vault->subscribe();
  const auto claimed = h.enroll("Invite1");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->credential_id, "cred-1");
  EXPECT_EQ(claimed->tenant_id, "tenant-1");
  EXPECT_EQ(claimed->status, "active");

  // This is the name last asked of the key store, while enrolled_key_name is the one the vault
  // saved; the next line ties them together.
  const std::string key_name = h.last_key_name();
  EXPECT_EQ(h.enrolled_key_name(), key_name);
  EXPECT_TRUE(h.keys.tpm->has_key(key_name));
  ASSERT_TRUE(key_name.starts_with("Quorbel.Machine."));
  // The whole text is compared, so a change to the members or their order in the stored file fails
  // here.
  EXPECT_EQ(h.file(), R"({"enrollment":{"credential_id":"cred-1","origin":")" + h.backend.origin() +
                          R"(","key_name":")" + key_name +
                          R"(","device_name":"Engine 1","tenant_id":"tenant-1",)"
                          R"("tenant_name":"Fire North"},"removed":false})");
  EXPECT_TRUE(subscriber.has_changed());
  EXPECT_EQ(subscriber.current(), (Enrollment{"cred-1", h.backend.origin()}));
  EXPECT_EQ(h.vault->lock()->machine_key.state(), MachineKeySlot::State::Open);
  EXPECT_EQ(h.texts(),
            std::vector<std::string>{"Enrolled as credential cred-1 of tenant tenant-1 at " +
                                     h.backend.origin() + ", with a key in the TPM, for " +
                                     std::string(kClient) + "."});

  // The claim body: one line, members by name, the key's public half.
  const auto claims = h.backend.requests("/open/auth/invite/claim");
  ASSERT_EQ(claims.size(), 1u);
  const std::string body = claims[0].at("body");
  // The expected x and y come from the key store's own key, which proves that the claimed public
  // key belongs to the saved key name.
  const auto jwk = auth::public_jwk_from_point(*h.keys.public_point(key_name));
  EXPECT_EQ(body,
            R"({"code":"Invite1","key_kind":"tpm","pubkey_jwk":{"crv":"P-256","kty":"EC","x":")" +
                jwk.x + R"(","y":")" + jwk.y + R"("}})");
  EXPECT_EQ(h.backend.requests("/open/auth/resolve")[0].at("body"), R"({"code":"Invite1"})");
}

TEST(Enrollment, ASoftwareKeyNamesWhyNotTheTpm) {
  VaultHarness h;
  // The presence check reports that there is no TPM, so the key goes to the software store. The
  // reason is logged first and the enrollment line second, and the claim tells the backend the
  // other key kind.
  h.keys.presence->script_status(platform::kTbsETpmNotFound);
  ASSERT_TRUE(h.enroll());
  EXPECT_TRUE(h.keys.software->has_key(h.enrolled_key_name()));
  const auto texts = h.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Not using the TPM for the device key: the machine has no TPM");
  EXPECT_NE(texts[1].find("with a key in the software key store"), std::string::npos);
  EXPECT_NE(std::string(h.backend.requests("/open/auth/invite/claim")[0].at("body"))
                .find(R"("key_kind":"windows-software")"),
            std::string::npos);
}

TEST(Enrollment, AResolveWithoutNamesStoresNulls) {
  VaultHarness h;
  // Added straight to the double with nothing but a code and the default tenant. The absent names
  // are stored as null, not left out of the file.
  h.backend.add_invite("Bare1");
  ASSERT_TRUE(enroll_with_invite(*h.vault, "Bare1", h.backend.origin(), kClient));
  EXPECT_NE(h.file().find(R"("device_name":null,"tenant_id":"tenant-1","tenant_name":null)"),
            std::string::npos);
}

TEST(Enrollment, OnlyListedCanonicalOriginsPass) {
  VaultOptions options;
  // The text must equal a listed origin exactly. A trailing slash, a capital letter, the default
  // port written out, another scheme or a path makes it fail, even where a URL parser would see
  // the same host. The loopback origin fails too under default options.
  EXPECT_TRUE(is_allowed_origin("https://api.quorbel.no", options));
  for (const char* origin :
       {"https://api.quorbel.no/", "https://API.quorbel.no", "https://api.quorbel.no:443",
        "http://api.quorbel.no", "https://api.quorbel.no/x", "http://127.0.0.1:1234"})
    EXPECT_FALSE(is_allowed_origin(origin, options)) << origin;
}

// What has become of the key when the enrollment has failed. None and Deleted both leave no key in
// the store; the test tells them apart by the claim request, which for Deleted must have been sent
// once.
enum class KeyAfter { None, Kept, Deleted };

struct FailureRow {
  const char* name;
  std::function<void(VaultHarness&)> setup;
  // The origin to use; empty: the double's.
  std::function<std::string(VaultHarness&)> origin;
  ErrorCode answer;
  std::string log_prefix;  // empty: nothing logged
  KeyAfter key;
  // Whether the resolve request reached the double; false for the rows that fail on the origin.
  bool backend_asked;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

const std::string kCode = "Invite1";

// The double accepts a code once it has been added, so a row that needs to get past the resolve
// calls this in its setup. The row for a 404 leaves it out on purpose.
void invite(VaultHarness& h) {
  h.backend.add_invite(kCode);
}

// The rows follow the order of the enrollment's steps, and each breaks one step. A status that
// refuses gives InviteRejected, while no answer or one that cannot be read gives
// BackendUnreachable. A key is deleted if the claim fails, but kept if its export fails.
std::vector<FailureRow> failure_rows() {
  return {
      {"origin_with_slash", invite, [](VaultHarness& h) { return h.backend.origin() + "/"; },
       ErrorCode::BadRequest, "", KeyAfter::None, false},
      {"origin_with_path", invite, [](VaultHarness& h) { return h.backend.origin() + "/api"; },
       ErrorCode::BadRequest, "", KeyAfter::None, false},
      {"origin_not_a_url", invite, [](VaultHarness&) { return std::string("not a url"); },
       ErrorCode::BadRequest, "", KeyAfter::None, false},
      {"origin_not_listed", invite,
       [](VaultHarness&) { return std::string("https://api.example.com"); }, ErrorCode::BadRequest,
       "", KeyAfter::None, false},
      {"resolve_unreachable",
       [](VaultHarness& h) {
         invite(h);
         h.backend.fault({{"path", "/open/auth/resolve"}, {"drop", true}});
       },
       {},
       ErrorCode::BackendUnreachable,
       "The backend failed: unreachable: ",
       KeyAfter::None,
       true},
      {"resolve_404",
       [](VaultHarness&) {},
       {},
       ErrorCode::InviteRejected,
       "The backend failed: refused with HTTP 404",
       KeyAfter::None,
       true},
      {"resolve_500",
       [](VaultHarness& h) {
         invite(h);
         h.backend.fault({{"path", "/open/auth/resolve"}, {"status", 500}});
       },
       {},
       ErrorCode::InviteRejected,
       "The backend failed: refused with HTTP 500",
       KeyAfter::None,
       true},
      {"resolve_not_json",
       [](VaultHarness& h) {
         invite(h);
         // The status is 200, but the body is no JSON, so it is treated like a backend that could
         // not be reached. The log line is compared by prefix, which leaves the parser's wording
         // open.
         h.backend.fault(
             {{"path", "/open/auth/resolve"}, {"status", 200}, {"body", "<html>\r\nx"}});
       },
       {},
       ErrorCode::BackendUnreachable,
       "The backend failed: unreachable: ",
       KeyAfter::None,
       true},
      {"resolve_not_an_invite",
       [](VaultHarness& h) {
         // The call itself works and the invite is of another type, so the code is rejected with
         // nothing logged.
         h.backend.add_invite(kCode, {{"type", "organisation"}});
       },
       {},
       ErrorCode::InviteRejected,
       "",
       KeyAfter::None,
       true},
      {"key_creation_fails",
       [](VaultHarness& h) {
         invite(h);
         // Fails before any key exists, so there is nothing to clean up and no claim is made.
         h.keys.script(KeyStorageCall::CreatePersistedKey, platform::kNteFail);
       },
       {},
       ErrorCode::KeyUnavailable,
       "The device key failed: " + status_text(platform::kNteFail),
       KeyAfter::None,
       true},
      {"export_fails",
       [](VaultHarness& h) {
         invite(h);
         // The key exists by now but its public half cannot be read, so no claim can be built. The
         // key stays in the store, yet its handle must still be closed.
         h.keys.script(KeyStorageCall::ExportKey, platform::kNteBadKeyState);
       },
       {},
       ErrorCode::KeyUnavailable,
       "The device key failed: " + status_text(platform::kNteBadKeyState),
       KeyAfter::Kept,
       true},
      {"claim_unreachable",
       [](VaultHarness& h) {
         invite(h);
         // The request is logged by the double and then dropped, so the claim counts as sent
         // although no answer came.
         h.backend.fault({{"path", "/open/auth/invite/claim"}, {"drop", true}});
       },
       {},
       ErrorCode::BackendUnreachable,
       "The backend failed: unreachable: ",
       KeyAfter::Deleted,
       true},
      {"claim_409",
       [](VaultHarness& h) {
         invite(h);
         h.backend.fault({{"path", "/open/auth/invite/claim"}, {"status", 409}});
       },
       {},
       ErrorCode::InviteRejected,
       "The backend failed: refused with HTTP 409",
       KeyAfter::Deleted,
       true},
      {"claim_without_tenant",
       [](VaultHarness& h) {
         invite(h);
         // The claim is answered with 200 but lacks tenant_id. The log names the missing member,
         // and the new key is deleted as after a refusal.
         h.backend.fault({{"path", "/open/auth/invite/claim"},
                          {"status", 200},
                          {"body", R"({"credential_id":"c","status":"active"})"}});
       },
       {},
       ErrorCode::BackendUnreachable,
       "The backend failed: unreachable: the answer: missing member \"tenant_id\"",
       KeyAfter::Deleted,
       true},
  };
}

class EnrollmentFailures : public ::testing::TestWithParam<FailureRow> {};

TEST_P(EnrollmentFailures, AnswerLogKeyAndFile) {
  const FailureRow& row = GetParam();
  VaultHarness h;
  row.setup(h);
  // An empty std::function tests as false, which selects the double's own origin.
  const std::string origin = row.origin ? row.origin(h) : h.backend.origin();
  auto subscriber = h.vault->subscribe();
  std::expected<Claimed, ErrorCode> result;
  result = enroll_with_invite(*h.vault, kCode, origin, kClient);
  // The state in memory must equal a fresh one after each failure, whichever step it came from.
  EXPECT_EQ(h.vault->lock()->saved, Saved{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), row.answer);
  const auto texts = h.texts();
  if (row.log_prefix.empty()) {
    // The streamed texts[0] is evaluated just when the check fails, and then there is at least one
    // text.
    EXPECT_TRUE(texts.empty()) << texts[0];
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(starts_with(texts[0], row.log_prefix));
  }
  EXPECT_EQ(h.keys.holds(h.last_key_name()), row.key == KeyAfter::Kept);
  // No handle may stay open in either store, not even in the row where the key itself is kept.
  EXPECT_EQ(h.keys.tpm->open_handles() + h.keys.software->open_handles(), 0u);
  EXPECT_EQ(h.file(), "<none>");
  EXPECT_FALSE(subscriber.has_changed());
  EXPECT_EQ(h.backend.requests("/open/auth/resolve").empty(), !row.backend_asked);
  if (row.key == KeyAfter::Deleted) {
    // One request also shows that a failed claim is not tried again.
    EXPECT_EQ(h.backend.requests("/open/auth/invite/claim").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EnrollmentFailures, ::testing::ValuesIn(failure_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Enrollment, ASaveFailureKeepsTheKeyAndTheStateUnenrolled) {
  VaultHarness h;
  // The new vault fails when it renames the written file into place. The claim has succeeded at
  // the backend by then, so unlike after a failed claim the key is kept, while the state, the file
  // and the subscriber show no enrollment.
  h.reload(platform::WriteFault{platform::WriteStep::Rename, ENOSPC});
  auto subscriber = h.vault->subscribe();
  const auto result = h.enroll();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ErrorCode::Internal);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"Saving the machine login failed: No space left on "
                                                "device (os error 28)"});
  EXPECT_TRUE(h.keys.holds(h.last_key_name()));
  EXPECT_EQ(h.keys.tpm->open_handles(), 0u);
  EXPECT_EQ(h.file(), "<none>");
  EXPECT_EQ(h.vault->lock()->saved, Saved{});
  EXPECT_FALSE(subscriber.has_changed());
}

TEST(Enrollment, NoLoggedTextCarriesTheBackendsControlCharacters) {
  VaultHarness h;
  invite(h);
  // A JSON object followed by a line break and more text. The enrollment must fail, and the text
  // after the break must not appear in what is logged.
  h.backend.fault({{"path", "/open/auth/invite/claim"},
                   {"status", 200},
                   {"body", "{\"credential_id\":\"c\",\"status\":\"a\"}\r\nInjected."}});
  EXPECT_EQ(enroll_with_invite(*h.vault, kCode, h.backend.origin(), kClient).error(),
            ErrorCode::BackendUnreachable);
  for (const auto& text : h.texts())
    EXPECT_EQ(event_text(text).find("Injected"), std::string::npos) << text;
}

TEST(Enrollment, AKeyOfTheSameNameIsNeverTakenOverNorDeleted) {
  VaultHarness h;
  invite(h);
  // The name the next enrollment will choose is taken already.
  const std::string taken = "Quorbel.Machine." + std::to_string(h.clock_now.load() + 100);
  h.keys.tpm->add_key(taken);
  // A claim answered with 409 would lead to the new key being deleted. Were the taken key adopted,
  // it would be lost that way; the checks below show that it survives and that no claim was sent.
  h.backend.fault({{"path", "/open/auth/invite/claim"}, {"status", 409}});
  EXPECT_EQ(enroll_with_invite(*h.vault, kCode, h.backend.origin(), kClient).error(),
            ErrorCode::KeyUnavailable);
  EXPECT_TRUE(h.keys.tpm->has_key(taken));
  EXPECT_TRUE(h.backend.requests("/open/auth/invite/claim").empty());
}

TEST(Enrollment, TwoEnrollmentsGetDifferentKeyNames) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll("First1"));
  const std::string first = h.enrolled_key_name();
  {
    // Resets the state by hand, since forgetting the login would delete the first key and leave
    // nothing to compare. The scope frees the lock before the next enrollment, which takes the
    // vault itself.
    auto lock = h.vault->lock();
    lock->saved = Saved{};
    lock->machine_key.set_none();
  }
  ASSERT_TRUE(h.enroll("Second1"));
  EXPECT_NE(h.enrolled_key_name(), first);
  EXPECT_TRUE(h.keys.holds(first));
  EXPECT_TRUE(h.keys.holds(h.enrolled_key_name()));
}

}  // namespace
}  // namespace quorbel::service
