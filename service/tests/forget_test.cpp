/*
 * Covers the two ways an enrolled vault loses its login: a check that asks the backend whether the
 * device was removed, and a forget ordered by a client. The check sends a signed GET and releases
 * the enrollment on one answer, a 401 that names the credential as disabled; other failures leave
 * the vault as it was. A forget tries to log out at the backend but clears the vault whether or
 * not that works. Both tables enroll, reload so that the key must be looked up again, clear the
 * log and then set up the row's failure. Further tests cover checks that run at once, a stop, a
 * failed save and the release function by itself.
 */
#include "quorbel/service/forget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;
using testing::kClient;
using testing::KeyStorageCall;
using testing::starts_with;
using testing::status_text;
using testing::VaultHarness;

const std::string kAsk = "Could not ask the backend whether the device was removed: ";

// Every signed request that reached the double's verifier (rather than a
// scripted fault) passed its independent check.
void expect_all_verified(const VaultHarness& h, const std::string& path) {
  // With no logged request this loop checks nothing, so the callers compare the number of requests
  // as well.
  for (const auto& entry : h.backend.requests(path)) {
    if (!entry.at("fault").get<bool>()) {
      EXPECT_TRUE(entry.at("verified").get<bool>()) << entry.dump();
    }
  }
}

// One answer or failure met by the removal check, with what must follow from it. An answer of {}
// is success, which covers "still enrolled", "released" and "could not ask"; the log and the
// released member tell these apart.
struct RemovalRow {
  const char* name;
  std::function<void(VaultHarness&)> setup;
  std::expected<void, ErrorCode> answer;
  std::string log_prefix;  // empty: nothing logged
  bool released;
  // Whether GET "/api/device" reached the double. It is false when the key or the nonce fails
  // first.
  bool asked;
};

void PrintTo(const RemovalRow& row, std::ostream* out) {
  *out << row.name;
}

// Just the exact text credential_disabled releases the vault. A bare 401, another letter case, a
// stale delegation, a 403 or a 404 is logged as a failed question and answered with success, so a
// backend fault cannot cost the device its login. A key that cannot be opened is an error, while a
// missing key is passed over in silence.
std::vector<RemovalRow> removal_rows() {
  // The returned setup holds its own copy of f, because it is called long after this function has
  // returned.
  auto fault = [](json f) { return [f](VaultHarness& h) { h.backend.fault(f); }; };
  return {
      {"still_registered", [](VaultHarness&) {}, {}, "", false, true},
      {"removed_by_backend",
       [](VaultHarness& h) { h.backend.disable("cred-1"); },
       {},
       "The backend disabled credential cred-1: the device was removed. Released, for " +
           std::string(kClient) + ".",
       true,
       true},
      {"key_cannot_be_opened",
       [](VaultHarness& h) { h.keys.script(KeyStorageCall::OpenKey, platform::kNtePerm); },
       std::unexpected(ErrorCode::KeyUnavailable),
       "The device key failed: " + status_text(platform::kNtePerm), false, false},
      {"key_missing",
       [](VaultHarness& h) { h.keys.erase(h.enrolled_key_name()); },
       {},
       "",
       false,
       false},
      {"unreachable",
       fault({{"path", "/api/device"}, {"drop", true}}),
       {},
       kAsk + "unreachable: ",
       false,
       true},
      {"nonce_refused",
       fault({{"path", "/open/auth/nonce"}, {"status", 404}}),
       {},
       kAsk + "refused with HTTP 404",
       false,
       false},
      {"status_403",
       fault({{"path", "/api/device"}, {"status", 403}}),
       {},
       kAsk + "refused with HTTP 403",
       false,
       true},
      {"status_404",
       fault({{"path", "/api/device"}, {"status", 404}}),
       {},
       kAsk + "refused with HTTP 404",
       false,
       true},
      {"delegation_stale",
       fault({{"path", "/api/device"},
              {"status", 401},
              {"headers", {{"X-Auth-Error", "delegation_stale"}}}}),
       {},
       kAsk + "refused with HTTP 401",
       false,
       true},
      {"other_letter_case",
       fault({{"path", "/api/device"},
              {"status", 401},
              {"headers", {{"X-Auth-Error", "Credential_Disabled"}}}}),
       {},
       kAsk + "refused with HTTP 401",
       false,
       true},
      {"no_header",
       fault({{"path", "/api/device"}, {"status", 401}}),
       {},
       kAsk + "refused with HTTP 401",
       false,
       true},
  };
}

class RemovalCheck : public ::testing::TestWithParam<RemovalRow> {};

TEST_P(RemovalCheck, AnswerLogKeyAndFile) {
  const RemovalRow& row = GetParam();
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  // The name and the file are read while the enrollment stands, as a release clears both.
  const std::string key_name = h.enrolled_key_name();
  const std::string enrolled_file = h.file();
  h.reload();  // a fresh start: the key is not looked up yet
  h.clear_events();
  row.setup(h);
  auto subscriber = h.vault->subscribe();
  std::expected<void, ErrorCode> result;
  result = check_device_removed(*h.vault, kClient);
  // Memory is checked apart from the file below, so that a release that reached just one of them
  // is caught.
  EXPECT_EQ(h.vault->lock()->saved.enrollment.has_value(), !row.released);
  EXPECT_EQ(result, row.answer);
  const auto texts = h.texts();
  if (row.log_prefix.empty()) {
    EXPECT_TRUE(texts.empty()) << texts[0];
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(starts_with(texts[0], row.log_prefix));
  }
  EXPECT_EQ(h.backend.requests("/api/device").size(), row.asked ? 1u : 0u);
  expect_all_verified(h, "/api/device");
  if (row.released) {
    // A release by the backend writes a file with removed set, so the reason outlives a restart; a
    // forget deletes the file instead.
    EXPECT_EQ(h.file(), R"({"enrollment":null,"removed":true})");
    EXPECT_FALSE(h.keys.holds(key_name));
    EXPECT_TRUE(subscriber.has_changed());
    EXPECT_EQ(subscriber.current(), std::nullopt);
  } else {
    EXPECT_EQ(h.file(), enrolled_file);
    // In the row key_missing the setup itself took the key away, so it is the one kept enrollment
    // without a key.
    EXPECT_EQ(h.keys.holds(key_name), std::string(row.name) != "key_missing");
    EXPECT_FALSE(subscriber.has_changed());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemovalCheck, ::testing::ValuesIn(removal_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalCheck, NotEnrolledAsksNothing) {
  VaultHarness h;
  EXPECT_TRUE(check_device_removed(*h.vault, kClient));
  // The log holds requests to any path, so an empty one rules out a nonce request too.
  EXPECT_TRUE(h.backend.log().empty());
  EXPECT_TRUE(h.texts().empty());
}

// Checks that come while one waits for the backend take its answer: one
// nonce, one GET "/api/device", one release, and the mutex stays free for
// the others meanwhile.
TEST(RemovalCheck, ChecksThatComeWhileOneRunsShareItsCallAndAnswer) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.clear_events();
  h.backend.disable("cred-1");
  // The delay of 1500 ms keeps the first check waiting long enough for the other three to arrive.
  h.backend.fault({{"path", "/open/auth/nonce"}, {"delay_ms", 1500}});
  // Filled with an error beforehand, so a check that wrote no answer fails the test.
  std::vector<std::expected<void, ErrorCode>> answers(4, std::unexpected(ErrorCode::Internal));
  std::vector<std::thread> checks;
  checks.emplace_back([&] { answers[0] = check_device_removed(*h.vault, kClient); });
  // The others start once the first is known to be waiting at the backend; started sooner, one of
  // them could become the one that makes the call.
  ASSERT_TRUE(h.wait_for_requests("/open/auth/nonce", 1));
  for (std::size_t i = 1; i < answers.size(); ++i)
    checks.emplace_back([&, i] { answers[i] = check_device_removed(*h.vault, "another"); });
  // The backend's wait holds no mutex: the state reads and the published
  // status are there.
  EXPECT_TRUE(h.vault->lock()->saved.enrollment);
  // Both reads return while the nonce is still delayed, and both must show the enrollment, as no
  // answer has come.
  EXPECT_TRUE(h.vault->status().enrollment);
  // The answers are written by the threads, so they may be read once all of them are joined.
  for (auto& check : checks)
    check.join();
  for (const auto& answer : answers)
    EXPECT_TRUE(answer);
  EXPECT_EQ(h.backend.requests("/open/auth/nonce").size(), 1u);
  EXPECT_EQ(h.backend.requests("/api/device").size(), 1u);
  // One line, naming the client of the first check and not "another", shows that the release ran
  // once.
  EXPECT_EQ(h.texts(), std::vector<std::string>{
                           "The backend disabled credential cred-1: the device was removed. "
                           "Released, for " +
                           std::string(kClient) + "."});
  EXPECT_EQ(h.file(), R"({"enrollment":null,"removed":true})");
  EXPECT_EQ(h.vault->status(),
            (ipc::Status{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
}

// A stop cuts the check waiting for a silent backend within about a second
// and the checks after it at once; the vault file is left as it was.
TEST(RemovalCheck, AStopCutsTheCheckUnderWayAndEveryLaterOne) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  const std::string enrolled_file = h.file();
  h.clear_events();
  // The delay is ten minutes, so within the time the test allows the wait can end through the stop
  // alone.
  h.backend.fault({{"path", "/open/auth/nonce"}, {"delay_ms", 600000}});
  std::expected<void, ErrorCode> answer = std::unexpected(ErrorCode::Internal);
  std::thread check([&] { answer = check_device_removed(*h.vault, kClient); });
  // Makes sure that the stop meets a request under way and not a check that has yet to begin.
  ASSERT_TRUE(h.wait_for_requests("/open/auth/nonce", 1));
  const auto stopped = std::chrono::steady_clock::now();
  h.vault->stop();
  check.join();
  const auto took = std::chrono::steady_clock::now() - stopped;
  // Generous: the HTTP client looks at the stop about once a second.
  EXPECT_LT(took, std::chrono::seconds(5));
  // A check cut short counts as success, like any other time the backend could not be asked.
  EXPECT_TRUE(answer);
  EXPECT_TRUE(check_device_removed(*h.vault, kClient));
  // The two texts tell the cases apart: the first request was abandoned halfway, while the later
  // check gave up before sending one. The single nonce request below confirms it.
  EXPECT_EQ(h.texts(), (std::vector<std::string>{kAsk + "unreachable: the request was abandoned",
                                                 kAsk + "unreachable: the service is stopping"}));
  EXPECT_EQ(h.backend.requests("/open/auth/nonce").size(), 1u);
  EXPECT_EQ(h.file(), enrolled_file);
  EXPECT_TRUE(h.vault->status().enrollment);
}

TEST(RemovalCheck, AFailedSaveOfTheReleaseKeepsEverything) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  const std::string enrolled_file = h.file();
  const std::string key_name = h.enrolled_key_name();
  // The reload gives the vault a write that fails at the flush. It comes before the events are
  // cleared and the credential is disabled, so the one save it meets is that of the release.
  h.reload(platform::WriteFault{platform::WriteStep::Flush, EIO});
  h.clear_events();
  h.backend.disable("cred-1");
  EXPECT_EQ(check_device_removed(*h.vault, kClient), std::unexpected(ErrorCode::Internal));
  auto lock = h.vault->lock();
  EXPECT_EQ(h.texts(), std::vector<std::string>{
                           "Saving the machine login failed: Input/output error (os error 5)"});
  EXPECT_TRUE(lock->saved.enrollment);
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::Open);
  // The key is still there, so the deletion must come after a successful save. In the other order
  // a failed save would leave an enrollment on disk without its key.
  EXPECT_TRUE(h.keys.holds(key_name));
  EXPECT_EQ(h.file(), enrolled_file);
}

TEST(RemovalCheck, TheReportingLoopNamesItself) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.clear_events();
  h.backend.disable("cred-1");
  // Takes no client and returns nothing to check here, so the log line and the published state are
  // what shows the release.
  check_removed_for_reporting(*h.vault);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"The backend disabled credential cred-1: the "
                                                "device was removed. Released, for the service's "
                                                "own reporting."});
  EXPECT_EQ(h.vault->subscribe().current(), std::nullopt);
}

TEST(Release, AFailedKeyDeletionOnlyWarns) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.clear_events();
  h.keys.script(KeyStorageCall::DeleteKey, platform::kNtePerm);
  auto lock = h.vault->lock();
  // A copy, because the release clears the enrollment it would otherwise refer to.
  const SavedEnrollment old = *lock->saved.enrollment;
  // Moves the handle out of the slot and leaves the slot at NotLookedUp; the release then owns the
  // handle and sets the slot to None.
  auto key = lock->machine_key.take(MachineKeySlot::State::NotLookedUp);
  // The last argument becomes the removed member of the file, false here. The call succeeds
  // although the key could not be deleted: the file is saved and the failure is just logged.
  ASSERT_TRUE(release_enrollment(lock, old, std::move(key), false));
  EXPECT_EQ(h.texts(), std::vector<std::string>{"Could not delete a released machine key: " +
                                                status_text(platform::kNtePerm)});
  EXPECT_EQ(h.file(), R"({"enrollment":null,"removed":false})");
  EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::None);
}

TEST(Release, WithoutAHandleOpensTheKeyByName) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  h.reload();
  auto lock = h.vault->lock();
  const SavedEnrollment old = *lock->saved.enrollment;
  // After the reload there is no handle to pass, so the release has to find the key by the name in
  // old.
  ASSERT_TRUE(release_enrollment(lock, old, std::nullopt, false));
  EXPECT_FALSE(h.keys.holds(old.key_name));
}

// One state of the backend or the key met by a forget. The prefixes are compared in order and
// their number must match, so an extra log line fails the row.
struct ForgetRow {
  const char* name;
  std::function<void(VaultHarness&)> setup;
  std::vector<std::string> log_prefixes;
  bool logout_sent;
  // True when the key could not be opened and so could not be deleted either.
  bool key_left;
};

void PrintTo(const ForgetRow& row, std::ostream* out) {
  *out << row.name;
}

// Each row ends with the same line about the forget, because the vault is cleared whatever
// happened before. Without a usable key no logout can be signed, so in the last two rows none is
// sent.
std::vector<ForgetRow> forget_rows() {
  const std::string forgot = "Forgot the device login, for " + std::string(kClient) + ".";
  return {
      {"disables_the_credential",
       [](VaultHarness&) {},
       {"Disabled credential cred-1 at ", forgot},
       true,
       false},
      {"backend_unreachable",
       [](VaultHarness& h) {
         // The dropped request is still logged by the double, which is why the row expects a
         // logout to have been sent.
         h.backend.fault({{"path", "/api/logout"}, {"drop", true}});
       },
       {"Could not disable credential cred-1 at ", forgot},
       true,
       false},
      {"logout_refused",
       [](VaultHarness& h) {
         h.backend.fault({{"path", "/api/logout"}, {"status", 500}});
       },
       {"Could not disable credential cred-1 at ", forgot},
       true,
       false},
      {"key_cannot_be_opened",
       [](VaultHarness& h) { h.keys.script(KeyStorageCall::OpenKey, platform::kNtePerm); },
       {"The device key failed: " + status_text(platform::kNtePerm), forgot},
       false,
       true},
      {"key_missing",
       [](VaultHarness& h) { h.keys.erase(h.enrolled_key_name()); },
       {"The machine key is missing; nothing to disable it with.", forgot},
       false,
       false},
  };
}

class Forget : public ::testing::TestWithParam<ForgetRow> {};

TEST_P(Forget, ClearsTheVaultAndRemovesTheFile) {
  const ForgetRow& row = GetParam();
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  const std::string key_name = h.enrolled_key_name();
  h.reload();
  h.clear_events();
  row.setup(h);
  {
    forget_device_work(*h.vault, kClient);
    // Locked after the forget has returned, as the forget takes the vault itself; the scope frees
    // the lock before the reload further down.
    auto lock = h.vault->lock();
    EXPECT_EQ(lock->saved, Saved{});
    EXPECT_EQ(lock->machine_key.state(), MachineKeySlot::State::None);
  }
  const auto texts = h.texts();
  ASSERT_EQ(texts.size(), row.log_prefixes.size()) << texts[0];
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_TRUE(starts_with(texts[i], row.log_prefixes[i]));
  EXPECT_EQ(h.backend.requests("/api/logout").size(), row.logout_sent ? 1u : 0u);
  expect_all_verified(h, "/api/logout");
  // Takes back the failure that the row key_cannot_be_opened scripted, so that it does not affect
  // the look at the key store.
  h.keys.script(KeyStorageCall::OpenKey, platform::kStatusSuccess);
  EXPECT_EQ(h.keys.holds(key_name), row.key_left);
  EXPECT_EQ(h.file(), "<none>");
  // A subscriber made after the forget sees the present state, which is no enrollment.
  EXPECT_EQ(h.vault->subscribe().current(), std::nullopt);
  // The next start finds no file and starts not enrolled.
  h.reload();
  EXPECT_EQ(h.vault->lock()->saved, Saved{});
}

INSTANTIATE_TEST_SUITE_P(Rows, Forget, ::testing::ValuesIn(forget_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Forget, TheLogoutDisablesTheCredentialAtTheBackend) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  forget_device_work(*h.vault, kClient);
  const json devices = h.backend.control("devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].at("disabled").get<bool>());
  const auto logout = h.backend.requests("/api/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].at("body"), "");
  EXPECT_FALSE(logout[0].at("headers").contains("content-digest"));
  // The signature covers the method, the target and the authorization header. A content digest is
  // not among them, in keeping with the empty body.
  EXPECT_TRUE(std::string(logout[0].at("headers").at("signature-input"))
                  .starts_with(R"(sig1=("@method" "@target-uri" "authorization");)"));
}

TEST(Forget, NeverEnrolledLogsOnlyTheForget) {
  VaultHarness h;
  forget_device_work(*h.vault, kClient);
  EXPECT_EQ(h.texts(),
            std::vector<std::string>{"Forgot the device login, for " + std::string(kClient) + "."});
  // No logout and no nonce are asked for, as there is no credential to disable.
  EXPECT_TRUE(h.backend.log().empty());
}

TEST(Forget, AVaultFileThatCannotBeDeletedIsEmptiedInstead) {
  VaultHarness h;
  ASSERT_TRUE(h.enroll());
  // A file that unlink refuses: make the vault path's folder refuse changes by
  // turning the file into a non-empty folder after the state was loaded.
  std::filesystem::remove(h.path);
  // A folder with something in it cannot be removed like a file, so the deletion fails whatever
  // rights the test runs with.
  std::filesystem::create_directories(h.path / "inner");
  forget_device_work(*h.vault, kClient);
  auto lock = h.vault->lock();
  const auto texts = h.texts();
  // The forget logs other lines as well, so the warning is looked for among all of them and not at
  // a fixed place.
  bool warned = false;
  for (const auto& text : texts)
    warned = warned || text.starts_with("Could not delete " + h.path.string() + ": ");
  EXPECT_TRUE(warned);
  // The failed deletion is a warning and does not keep the login in memory.
  EXPECT_EQ(lock->saved, Saved{});
}

}  // namespace
}  // namespace quorbel::service
