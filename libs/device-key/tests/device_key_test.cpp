/*
 * Checks the device key functions against fake providers, so that each status a TPM or key storage
 * may return can be scripted. Every test that needs a store builds its own FakeStorage, scripts
 * presence, provider statuses or held keys, and then calls the store or a function that takes the
 * opened key. Results are judged by key kind, error text and what the fakes recorded: names held,
 * calls made, handles open. Keys sit in an inner block wherever handles are counted after their
 * normal release, because a live key holds one handle.
 */
#include "quorbel/device_key/device_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/json_writer.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"

namespace quorbel::device_key {
namespace {

using platform::testing::FakeKeyStorageProvider;
using platform::testing::FakeTpmPresence;
using platform::testing::KeyStorageCall;
namespace p = platform;

// Has to fit the pattern the store accepts, a known prefix followed by digits; otherwise calls
// would be refused before they reach a fake.
constexpr char kName[] = "Quorbel.Machine.1765800000123456700";

// Builds the expected text through the platform's own error function, so the tests compare whole
// messages without repeating their wording.
std::string os_text(p::KeyStorageStatus status) {
  return p::key_storage_error(status).text();
}

// A store over a fake TPM and a fake software provider.
struct FakeStorage {
  std::shared_ptr<FakeTpmPresence> presence = std::make_shared<FakeTpmPresence>();
  std::shared_ptr<FakeKeyStorageProvider> tpm = std::make_shared<FakeKeyStorageProvider>();
  std::shared_ptr<FakeKeyStorageProvider> software = std::make_shared<FakeKeyStorageProvider>();
  // Stays the last member: members are initialised in declaration order, and this initialiser
  // reads the three pointers above. The fakes are shared with the store, so a test can go on
  // scripting and inspecting them after the store is built.
  DeviceKeyStore store{presence, tpm, software};

  std::size_t open_handles() const { return tpm->open_handles() + software->open_handles(); }
  std::size_t bad_frees() const { return tpm->bad_frees() + software->bad_frees(); }
  FakeKeyStorageProvider& of(KeyKind kind) const { return kind == KeyKind::Tpm ? *tpm : *software; }
};

// Nothing is leaked and nothing is released twice, on any path.
void expect_no_handles(const FakeStorage& storage) {
  // Call this only when no live key is left in the test, since an open key rightly counts as one
  // handle. The counts are unsigned sums, so zero means zero in both providers.
  EXPECT_EQ(storage.open_handles(), 0u);
  EXPECT_EQ(storage.bad_frees(), 0u);
}

// One row of the creation table. With a kind set, creation must succeed and `error` is not looked
// at; without one, creation must fail with exactly `error`.
struct CreateCase {
  const char* what;
  std::function<void(FakeStorage&)> script;
  // The kind of the key made, or the text of the failure.
  std::optional<KeyKind> kind;
  std::string error;
  // What tpm_unusable_reason gives afterwards (a reason, "" for none, or the
  // failure's text).
  std::string reason;
};

// Folds a two-layer result into one string that a table row can hold: a failed check gives its
// error text, a successful one gives the reason, or "" when the TPM is usable.
std::string reason_text(const DeviceKeyStore& store) {
  auto reason = store.tpm_unusable_reason();
  if (!reason)
    return reason.error().text();
  return std::string(reason->value_or(""));
}

// The same status can lead to different ends depending on the call that returns it. kNteFail from
// the algorithm check falls back to software, but from finalization it ends creation.
// kNteNotSupported falls back from the check, from creation and from finalization alike.
TEST(CreateDeviceKey, FallsBackToSoftwareExactlyOnTheStatusesThatMeanNoTpmKey) {
  const auto presence_fails = [](p::KeyStorageStatus status) {
    // Captures by value because the returned lambda runs in the loop further down, after the
    // helper's parameters are gone.
    return [status](FakeStorage& s) { s.presence->script_status(status); };
  };
  const auto tpm_fails = [](KeyStorageCall call, p::KeyStorageStatus status) {
    return [call, status](FakeStorage& s) { s.tpm->script(call, status); };
  };
  const auto software_fails = [](KeyStorageCall call, p::KeyStorageStatus status) {
    return [call, status](FakeStorage& s) {
      // Takes the TPM out of play first. With the default fake TPM the key would be made there,
      // and the status scripted for software would never be met.
      s.presence->script_status(p::kTbsETpmNotFound);
      s.software->script(call, status);
    };
  };
  // The last column covers only what the usability check looks at: presence, opening the provider
  // and algorithm support. Rows that fail later, in creating, finalizing or opening a key,
  // therefore expect "" even though the TPM made no key.
  const std::vector<CreateCase> cases = {
      {"a usable TPM 2.0", [](FakeStorage&) {}, KeyKind::Tpm, "", ""},
      {"no TPM", presence_fails(p::kTbsETpmNotFound), KeyKind::Software, "", std::string(kNoTpm)},
      {"TPM query fails", presence_fails(p::kTbsEServiceNotRunning), std::nullopt,
       os_text(p::kTbsEServiceNotRunning), os_text(p::kTbsEServiceNotRunning)},
      {"TPM 1.2", [](FakeStorage& s) { s.presence->script_version(p::kTpmVersion12); },
       KeyKind::Software, "", std::string(kTpm12)},
      {"TPM provider does not open",
       tpm_fails(KeyStorageCall::OpenStorageProvider, p::kNteDeviceNotReady), std::nullopt,
       os_text(p::kNteDeviceNotReady), os_text(p::kNteDeviceNotReady)},
      {"P-256 not supported", tpm_fails(KeyStorageCall::IsAlgorithmSupported, p::kNteNotSupported),
       KeyKind::Software, "", std::string(kTpmNoP256)},
      {"support check fails otherwise",
       tpm_fails(KeyStorageCall::IsAlgorithmSupported, p::kNteFail), KeyKind::Software, "",
       std::string(kTpmNoP256)},
      {"TPM creation: bad algorithm",
       tpm_fails(KeyStorageCall::CreatePersistedKey, p::kNteBadAlgId), KeyKind::Software, "", ""},
      {"TPM creation: not supported",
       tpm_fails(KeyStorageCall::CreatePersistedKey, p::kNteNotSupported), KeyKind::Software, "",
       ""},
      {"TPM creation: device not ready",
       tpm_fails(KeyStorageCall::CreatePersistedKey, p::kNteDeviceNotReady), std::nullopt,
       os_text(p::kNteDeviceNotReady), ""},
      {"TPM finalization: not supported",
       tpm_fails(KeyStorageCall::FinalizeKey, p::kNteNotSupported), KeyKind::Software, "", ""},
      {"TPM finalization fails", tpm_fails(KeyStorageCall::FinalizeKey, p::kNteFail), std::nullopt,
       os_text(p::kNteFail), ""},
      {"TPM name exists, its open fails",
       [](FakeStorage& s) {
         // The name has to be held already, so that creation turns to opening the existing key.
         // The caller then gets the status of that open, and software is not tried.
         s.tpm->add_key(kName);
         s.tpm->script(KeyStorageCall::OpenKey, p::kNtePerm);
       },
       std::nullopt, os_text(p::kNtePerm), ""},
      {"software provider does not open",
       software_fails(KeyStorageCall::OpenStorageProvider, p::kNtePerm), std::nullopt,
       os_text(p::kNtePerm), std::string(kNoTpm)},
      {"software creation fails",
       software_fails(KeyStorageCall::CreatePersistedKey, p::kNteNoMemory), std::nullopt,
       os_text(p::kNteNoMemory), std::string(kNoTpm)},
      {"software finalization fails", software_fails(KeyStorageCall::FinalizeKey, p::kNteFail),
       std::nullopt, os_text(p::kNteFail), std::string(kNoTpm)},
      {"software creation not supported either",
       [](FakeStorage& s) {
         // Software is the last resort, so the status that causes a fallback from the TPM is
         // returned as a failure here.
         s.tpm->script(KeyStorageCall::CreatePersistedKey, p::kNteNotSupported);
         s.software->script(KeyStorageCall::CreatePersistedKey, p::kNteNotSupported);
       },
       std::nullopt, os_text(p::kNteNotSupported), ""},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new storage for each row keeps scripted statuses and held keys from reaching the next one.
    FakeStorage storage;
    c.script(storage);
    {
      auto key = storage.store.create_device_key(kName);
      if (c.kind) {
        // Stops the test here on failure, because the lines below read the key, which a failed
        // result does not have.
        ASSERT_TRUE(key.has_value()) << key.error().text();
        EXPECT_EQ(key->kind(), *c.kind);
        EXPECT_TRUE(storage.of(*c.kind).has_key(kName));
        const KeyKind other = *c.kind == KeyKind::Tpm ? KeyKind::Software : KeyKind::Tpm;
        // Matters most after a late fallback: when TPM finalization is not supported, the name
        // must not stay behind in the TPM while the key lives in software.
        EXPECT_FALSE(storage.of(other).has_key(kName));
        // The key's own handle is the only one open.
        EXPECT_EQ(storage.of(*c.kind).open_handles(), 1u);
        // Whatever the abandoned TPM attempt opened must be closed by now, not merely when the
        // software key is released.
        EXPECT_EQ(storage.of(other).open_handles(), 0u);
      } else {
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().text(), c.error);
        // Only software is checked, because in the row where the TPM already holds the name, it
        // still does after the failed open.
        EXPECT_FALSE(storage.software->has_key(kName));
      }
    }
    expect_no_handles(storage);
    // Relies on the scripted status still being in force after creation: the row whose TPM
    // provider does not open expects the same failure from both calls.
    EXPECT_EQ(reason_text(storage.store), c.reason);
    // Repeated because the usability check opens handles of its own.
    expect_no_handles(storage);
  }
}

TEST(CreateDeviceKey, AnExistingNameGivesTheExistingKeyOfThatProvider) {
  for (const KeyKind kind : {KeyKind::Tpm, KeyKind::Software}) {
    FakeStorage storage;
    // Without this the fake TPM would be usable, and creation would make a new key there instead
    // of finding the one in software.
    if (kind == KeyKind::Software)
      storage.presence->script_status(p::kTbsETpmNotFound);
    storage.of(kind).add_key(kName);
    {
      auto key = storage.store.create_device_key(kName);
      ASSERT_TRUE(key.has_value()) << key.error().text();
      EXPECT_EQ(key->kind(), kind);
      auto jwk = export_public_jwk(*key);
      ASSERT_TRUE(jwk.has_value());
      // A matching public point shows that the key handed back is the one already held, not a
      // replacement under the same name.
      EXPECT_EQ(*jwk, auth::public_jwk_from_point(*storage.of(kind).public_point(kName)));
      // No finalization means that no new key was completed on the way.
      EXPECT_EQ(storage.of(kind).calls(KeyStorageCall::FinalizeKey), 0u);
    }
    expect_no_handles(storage);
    // A caller that must have a new key is refused instead.
    auto refused = storage.store.create_device_key(kName, IfKeyExists::Refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), os_text(p::kNteExists));
    expect_no_handles(storage);
  }
}

// Two fields describe three outcomes: a non-empty `error` means the call fails, otherwise `kind`
// tells a found key from a successful search that found nothing.
struct OpenCase {
  const char* what;
  std::function<void(FakeStorage&)> script;
  std::optional<KeyKind> kind;  // none: nothing found, unless `error` is set
  std::string error;
};

TEST(OpenDeviceKey, TriesTheTpmFirstThenSoftware) {
  // A TPM provider that does not open is passed over, while a TPM that opens but fails to open the
  // key ends the search. If neither provider opens, the result equals that of a name nobody holds:
  // success without a key.
  const std::vector<OpenCase> cases = {
      {"held by both",
       [](FakeStorage& s) {
         s.tpm->add_key(kName);
         s.software->add_key(kName);
       },
       KeyKind::Tpm, ""},
      {"held by software", [](FakeStorage& s) { s.software->add_key(kName); }, KeyKind::Software,
       ""},
      {"held by neither", [](FakeStorage&) {}, std::nullopt, ""},
      {"TPM provider does not open",
       [](FakeStorage& s) {
         s.tpm->add_key(kName);
         s.software->add_key(kName);
         s.tpm->script(KeyStorageCall::OpenStorageProvider, p::kNteDeviceNotReady);
       },
       KeyKind::Software, ""},
      {"TPM open fails otherwise",
       [](FakeStorage& s) {
         // Software holds the key here, so the expected failure shows that the TPM's error is not
         // hidden by a key found further on.
         s.software->add_key(kName);
         s.tpm->script(KeyStorageCall::OpenKey, p::kNteDeviceNotReady);
       },
       std::nullopt, os_text(p::kNteDeviceNotReady)},
      {"software open fails",
       [](FakeStorage& s) { s.software->script(KeyStorageCall::OpenKey, p::kNtePerm); },
       std::nullopt, os_text(p::kNtePerm)},
      {"no provider opens",
       [](FakeStorage& s) {
         s.tpm->script(KeyStorageCall::OpenStorageProvider, p::kNteFail);
         s.software->script(KeyStorageCall::OpenStorageProvider, p::kNteFail);
       },
       std::nullopt, ""},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStorage storage;
    c.script(storage);
    {
      auto key = storage.store.open_device_key(kName);
      if (!c.error.empty()) {
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().text(), c.error);
      } else {
        ASSERT_TRUE(key.has_value()) << key.error().text();
        // Compares presence before the kind is read, since the inner optional is empty when
        // nothing was found.
        ASSERT_EQ(key->has_value(), c.kind.has_value());
        if (c.kind) {
          EXPECT_EQ((*key)->kind(), *c.kind);
          EXPECT_EQ(storage.open_handles(), 1u);
        }
      }
    }
    expect_no_handles(storage);
  }
}

TEST(OpenDeviceKey, AFailureInTheTpmStopsBeforeSoftware) {
  FakeStorage storage;
  storage.software->add_key(kName);
  storage.tpm->script(KeyStorageCall::OpenKey, p::kNteDeviceNotReady);
  ASSERT_FALSE(storage.store.open_device_key(kName).has_value());
  // The table above can only show that the error comes back; the call count shows that software
  // was not even asked.
  EXPECT_EQ(storage.software->calls(KeyStorageCall::OpenKey), 0u);
}

TEST(DeviceKeyStore, RefusesNamesOutsideThePatternBeforeAnyProviderCall) {
  // The name with the zero byte needs its length of 18 (16 for the prefix, one digit, one zero).
  // Built from the literal alone it would end at the zero and become a valid name.
  const std::string names[] = {"",
                               "..",
                               "../Quorbel.Machine.1",
                               "Quorbel.Machine.1/x",
                               std::string("Quorbel.Machine.1\0", 18),
                               "Quorbel.Machine.",
                               "Quorbel.Machine.x1",
                               "quorbel.machine.1",
                               "Other.1"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FakeStorage storage;
    auto created = storage.store.create_device_key(name);
    ASSERT_FALSE(created.has_value());
    std::string quoted;
    // The message carries the name as a JSON string, so the expected text has to go through the
    // same escaping; the zero byte would otherwise not match.
    base::append_json_string(quoted, name);
    EXPECT_EQ(created.error().text(), quoted + std::string(kNotAKeyName));
    EXPECT_FALSE(storage.store.open_device_key(name).has_value());
    // Counted after both create and open, so a provider call from either one fails the test.
    EXPECT_EQ(storage.tpm->total_calls() + storage.software->total_calls(), 0u);
  }
}

// A blob in the key storage's layout around the given coordinates.
std::vector<std::uint8_t> public_blob(std::uint32_t magic, std::uint32_t length,
                                      std::uint8_t x_first) {
  // Two header words, least significant byte first, then 64 coordinate bytes: 72 in all. A length
  // of 32 is written as 20 00 00 00 in hex. The length changes only the header, never the size of
  // the body.
  std::vector<std::uint8_t> blob;
  for (const std::uint32_t word : {magic, length}) {
    for (int byte = 0; byte < 4; ++byte)
      blob.push_back(static_cast<std::uint8_t>(word >> (8 * byte)));
  }
  // X becomes x_first, 1, 2 up to 31, and Y becomes 32 to 63, so a shifted or swapped coordinate
  // would be noticed.
  for (int i = 0; i < 64; ++i)
    blob.push_back(i == 0 ? x_first : static_cast<std::uint8_t>(i));
  return blob;
}

TEST(ExportPublicJwk, EncodesBothCoordinatesAsThirtyTwoBytes) {
  FakeStorage storage;
  storage.tpm->add_key(kName);
  // The first value() unwraps the result, the second the optional inside it; the key was added
  // above, so both are filled.
  auto key = storage.store.open_device_key(kName).value().value();
  auto jwk = export_public_jwk(key);
  ASSERT_TRUE(jwk.has_value()) << jwk.error().text();
  EXPECT_EQ(*jwk, auth::public_jwk_from_point(*storage.tpm->public_point(kName)));
  EXPECT_EQ(jwk->kty, "EC");
  EXPECT_EQ(jwk->crv, "P-256");

  // Leading zero bytes stay in the coordinate.
  storage.tpm->script_export_blob(public_blob(p::kEccPublicP256Magic, 32, 0x00));
  jwk = export_public_jwk(key);
  ASSERT_TRUE(jwk.has_value());
  const auto x = base::base64url_decode(jwk->x).value();
  // An encoder that trimmed leading zeros would give 31 bytes here. The size is asserted before
  // the bytes are indexed.
  ASSERT_EQ(x.size(), 32u);
  EXPECT_EQ(x[0], 0x00);
  EXPECT_EQ(x[1], 0x01);
  EXPECT_EQ(base::base64url_decode(jwk->y).value().size(), 32u);
}

TEST(ExportPublicJwk, RefusesBlobsThatAreNotP256) {
  // Each blob has a single defect: one header word differs, or the header is right and the body
  // ends a byte early, at 71 bytes instead of 72.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> blobs = {
      {"wrong magic", public_blob(0x31534B45, 32, 1)},
      {"wrong key length", public_blob(p::kEccPublicP256Magic, 48, 1)},
      {"short blob",
       [] {
         auto blob = public_blob(p::kEccPublicP256Magic, 32, 1);
         blob.pop_back();
         return blob;
       }()},
  };
  for (const auto& [what, blob] : blobs) {
    SCOPED_TRACE(what);
    FakeStorage storage;
    storage.tpm->add_key(kName);
    storage.tpm->script_export_blob(blob);
    {
      auto key = storage.store.open_device_key(kName).value().value();
      auto jwk = export_public_jwk(key);
      ASSERT_FALSE(jwk.has_value());
      EXPECT_EQ(jwk.error().text(), kNotP256Key);
    }
    expect_no_handles(storage);
  }
}

TEST(ExportPublicJwk, PassesAFailedExportOn) {
  FakeStorage storage;
  storage.tpm->add_key(kName);
  // A longer blob than a P-256 key's does not fit the buffer.
  storage.tpm->script_export_blob(std::vector<std::uint8_t>(104, 1));
  auto key = storage.store.open_device_key(kName).value().value();
  EXPECT_EQ(export_public_jwk(key).error().text(), os_text(p::kNteBufferTooSmall));
  // The oversized blob is still scripted, so this also shows that a failing export call is
  // reported ahead of the blob's size.
  storage.tpm->script(KeyStorageCall::ExportKey, p::kNteDeviceNotReady);
  EXPECT_EQ(export_public_jwk(key).error().text(), os_text(p::kNteDeviceNotReady));
}

TEST(SignWithDeviceKey, SignsTheSha256OfTheMessage) {
  FakeStorage storage;
  storage.tpm->add_key(kName);
  const base::P256Point point = *storage.tpm->public_point(kName);
  auto key = storage.store.open_device_key(kName).value().value();
  for (const std::string message : {"", "a delegation token's signing input"}) {
    SCOPED_TRACE(message);
    auto signature = sign_with_device_key(key, base::as_bytes(message));
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_TRUE(base::p256_verify(point, base::as_bytes(message), *signature));
    // Guards against a check that accepts anything: one added character must make the signature
    // invalid. The temporary string lives until the whole expression ends, so its bytes stay valid
    // during the call.
    EXPECT_FALSE(base::p256_verify(point, base::as_bytes(message + "!"), *signature));
  }
}

TEST(SignWithDeviceKey, ReportsFailuresAndOddLengths) {
  FakeStorage storage;
  storage.tpm->add_key(kName);
  {
    auto key = storage.store.open_device_key(kName).value().value();
    // One byte short of a P-256 signature, which is two 32-byte numbers.
    storage.tpm->script_signature_length(63);
    EXPECT_EQ(sign_with_device_key(key, base::as_bytes("m")).error().text(),
              kUnexpectedSignatureLength);
    // The odd length is still scripted, but a failed signing call must be reported as its own
    // status, not as a wrong length.
    storage.tpm->script(KeyStorageCall::SignHash, p::kNteDeviceNotReady);
    EXPECT_EQ(sign_with_device_key(key, base::as_bytes("m")).error().text(),
              os_text(p::kNteDeviceNotReady));
  }
  expect_no_handles(storage);
}

TEST(DeleteDeviceKey, ReleasesTheHandleWithTheKeyExactlyOnce) {
  FakeStorage storage;
  storage.software->add_key(kName);
  auto key = storage.store.open_device_key(kName).value().value();
  ASSERT_TRUE(delete_device_key(std::move(key)).has_value());
  EXPECT_FALSE(storage.software->has_key(kName));
  // The moved-from `key` is still in scope, so the handle was released by the deletion and not by
  // the variable's destructor. A second release would show up as a bad free.
  expect_no_handles(storage);
  // A deleted name is a successful search without a key, not an error.
  EXPECT_FALSE(storage.store.open_device_key(kName).value().has_value());
}

TEST(DeleteDeviceKey, AFailedDeletionStillReleasesTheHandle) {
  FakeStorage storage;
  storage.software->add_key(kName);
  storage.software->script(KeyStorageCall::DeleteKey, p::kNtePerm);
  auto key = storage.store.open_device_key(kName).value().value();
  const auto deleted = delete_device_key(std::move(key));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().text(), os_text(p::kNtePerm));
  // The failed deletion leaves the stored key in place; only the handle to it is gone, and the
  // name can be opened again.
  EXPECT_TRUE(storage.software->has_key(kName));
  expect_no_handles(storage);
}

TEST(DeviceKey, MovingHandsTheHandleOver) {
  FakeStorage storage;
  storage.tpm->add_key(kName);
  storage.tpm->add_key("Quorbel.Personal.1");
  {
    auto first = storage.store.open_device_key(kName).value().value();
    auto second = storage.store.open_device_key("Quorbel.Personal.1").value().value();
    DeviceKey moved = std::move(first);
    // Still two after the move: the handle changed owner and was neither copied nor closed.
    EXPECT_EQ(storage.open_handles(), 2u);
    moved = std::move(second);  // releases the first key's handle
    EXPECT_EQ(storage.open_handles(), 1u);
    // The assignment left `moved` with the second key, whose handle must have survived the release
    // of the first.
    EXPECT_TRUE(export_public_jwk(moved).has_value());
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from key is refused.
    EXPECT_EQ(export_public_jwk(first).error().text(), os_text(p::kNteInvalidHandle));
  }
  // Three key objects were destroyed but only two handles ever existed, so the moved-from ones
  // must not release anything.
  expect_no_handles(storage);
}

TEST(KeyKind, TextsAndProviders) {
  // Spelled out as literals so that a changed text fails here. The provider names are the ones
  // Windows knows its key storage providers by, and have to match exactly.
  EXPECT_EQ(key_kind_text(KeyKind::Tpm), "tpm");
  EXPECT_EQ(key_kind_text(KeyKind::Software), "windows-software");
  EXPECT_EQ(key_kind_provider(KeyKind::Tpm), "Microsoft Platform Crypto Provider");
  EXPECT_EQ(key_kind_provider(KeyKind::Software), "Microsoft Software Key Storage Provider");
}

}  // namespace
}  // namespace quorbel::device_key
