/*
 * Exercises the vault from file to memory and back. load_vault_at reads the record, or starts
 * empty without one, and offers it in two ways: the full record behind lock(), and the
 * enrollment's public part through subscribe(). Saving and publishing are separate steps:
 * save_vault writes the file and leaves memory alone, while publish tells the subscribers. The
 * tests use real files in temporary folders, so they also cover permissions and system errors.
 */
#include "quorbel/service/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

using quorbel::testing::read_text;
using quorbel::testing::TempFolder;
using quorbel::testing::write_text;

// Records made here differ in the credential only, which is enough to tell an old file from a new
// one.
Saved enrolled(std::string credential) {
  return Saved{SavedEnrollment{std::move(credential), "https://api.quorbel.no", "Quorbel.Machine.1",
                               "Engine 1", "t-1", "Fire North"},
               false,
               {}};
}

// Gives the path without creating the Quorbel folder; a test that needs a file there makes the
// folder first.
std::filesystem::path vault_path(const TempFolder& folder) {
  return folder.path() / "Quorbel" / "state.json";
}

TEST(LoadVault, WithoutAFileStartsNotEnrolledAndCreatesNothing) {
  TempFolder folder;
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_TRUE(vault);
  // The lock is a temporary and is released at the end of the statement, so the next line can use
  // the vault freely.
  EXPECT_EQ((*vault)->lock()->saved, Saved{});
  EXPECT_EQ((*vault)->subscribe().current(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Quorbel"));
}

TEST(LoadVault, FindsTheFileInTheServiceAccountsFolder) {
  TempFolder folder;
  const auto folders = platform::Folders::under_root(folder.path());
  const auto app_data = folders.path(platform::KnownFolder::ServiceAppData);
  ASSERT_TRUE(app_data);
  std::filesystem::create_directories(*app_data / "Quorbel");
  write_text(*app_data / "Quorbel" / "state.json", write_saved(enrolled("cred-9")));
  auto vault = load_vault(folders, {});
  ASSERT_TRUE(vault);
  EXPECT_EQ((*vault)->path(), *app_data / "Quorbel" / "state.json");
  EXPECT_EQ((*vault)->lock()->saved, enrolled("cred-9"));
}

TEST(LoadVault, PublishesTheSavedEnrollment) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "Quorbel");
  write_text(vault_path(folder), write_saved(enrolled("cred-1")));
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_TRUE(vault);
  // Subscribers get the credential id and the origin, not the key name or the tenant.
  EXPECT_EQ((*vault)->subscribe().current(), (Enrollment{"cred-1", "https://api.quorbel.no"}));
  // Loading does not look for the machine key, so a vault loads here with no key store given.
  EXPECT_EQ((*vault)->lock()->machine_key.state(), MachineKeySlot::State::NotLookedUp);
}

TEST(LoadVault, ADamagedFileIsAClearErrorAndStaysAsItWas) {
  // An empty file, text after a complete value, and an enrollment without its required members.
  for (const std::string damaged : {"", "{\"enrollment\":null}junk", "{\"enrollment\":{}}"}) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "Quorbel");
    write_text(vault_path(folder), damaged);
    auto vault = load_vault_at(vault_path(folder), {});
    ASSERT_FALSE(vault) << damaged;
    EXPECT_EQ(vault.error().kind(), platform::IoKind::InvalidData);
    EXPECT_TRUE(vault.error().text().starts_with(vault_path(folder).string() + ": "))
        << vault.error().text();
    // A refused file is neither replaced nor emptied, so its content can still be examined.
    EXPECT_EQ(read_text(vault_path(folder)), damaged);
  }
}

TEST(LoadVault, AnUnreadableFileIsTheSystemError) {
  TempFolder folder;
  // Reading then fails with EISDIR, which must not be mistaken for a missing file and an empty
  // vault.
  std::filesystem::create_directories(vault_path(folder));  // a folder where the file belongs
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_FALSE(vault);
  EXPECT_NE(vault.error().text().find("Is a directory (os error 21)"), std::string::npos);
}

TEST(SaveVault, CreatesPrivateFoldersAgainAndWritesTheRecord) {
  TempFolder folder;
  const auto path = folder.path() / "deep" / "Quorbel" / "state.json";
  auto vault = load_vault_at(path, {});
  ASSERT_TRUE(vault);
  // With no mask, the modes checked below are those the saving code asks for, not ones narrowed by
  // the process.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(save_vault(**vault, enrolled("cred-1")));
  // Removes the folders after the first save, so the second has to create them again.
  std::filesystem::remove_all(folder.path() / "deep");
  ASSERT_TRUE(save_vault(**vault, enrolled("cred-2")));
  ::umask(old_mask);
  EXPECT_EQ(read_text(path), write_saved(enrolled("cred-2")));
  struct stat info {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The upper folder was missing as well, and every level created is private, not just the last.
  ASSERT_EQ(::stat((folder.path() / "deep").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Saving does not change the state in memory.
  EXPECT_EQ((*vault)->lock()->saved, Saved{});
}

TEST(SaveVault, AnOlderLayoutDisappearsAtTheNextSave) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "Quorbel");
  write_text(
      vault_path(folder),
      R"({"tenant_id":"t-old","enrollment":{"credential_id":"c","origin":"o","key_name":"k"}})");
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_TRUE(vault);
  auto lock = (*vault)->lock();
  // Saved here with the vault's lock held, and in the test above without it; save_vault has to
  // work both ways.
  ASSERT_TRUE(save_vault(**vault, lock->saved));
  EXPECT_EQ(read_text(vault_path(folder)),
            R"({"enrollment":{"credential_id":"c","origin":"o","key_name":"k","device_name":null,)"
            R"("tenant_id":"t-old","tenant_name":null},"removed":false})");
}

#ifdef QUORBEL_TEST_SEAMS
TEST(SaveVault, AFailedWriteKeepsThePreviousFile) {
  // A fault at each step in turn. Even at the rename, when the new content has been written, the
  // old file must still be whole.
  for (const platform::WriteStep step : {platform::WriteStep::Create, platform::WriteStep::Write,
                                         platform::WriteStep::Flush, platform::WriteStep::Rename}) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "Quorbel");
    write_text(vault_path(folder), write_saved(enrolled("old")));
    VaultOptions options;
    options.write.seams.fault = platform::WriteFault{step, EIO};
    auto vault = load_vault_at(vault_path(folder), std::move(options));
    ASSERT_TRUE(vault);
    const auto saved = save_vault(**vault, Saved{});
    ASSERT_FALSE(saved);
    // The injected EIO reaches the caller as the system's own error text.
    EXPECT_EQ(saved.error().text(), "Input/output error (os error 5)");
    EXPECT_EQ(read_text(vault_path(folder)), write_saved(enrolled("old")));
  }
}
#endif

TEST(EnrollmentChannel, SubscribersSeeNewVersionsOnly) {
  TempFolder folder;
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_TRUE(vault);
  auto subscriber = (*vault)->subscribe();
  // The value present at subscription counts as seen, so there is nothing new yet, and a wait of
  // zero returns at once.
  EXPECT_FALSE(subscriber.has_changed());
  EXPECT_FALSE(subscriber.wait_changed(std::chrono::milliseconds(0)));
  // Publishes from another thread under the lock, while the subscriber waits without it.
  std::thread writer([&] {
    auto lock = (*vault)->lock();
    (*vault)->publish(Saved{SavedEnrollment{"c", "https://api.quorbel.no", "k", std::nullopt,
                                            std::nullopt, std::nullopt},
                            false, std::nullopt});
  });
  // The 30 seconds are only an upper limit. The wait also succeeds if the value was published
  // before it began.
  EXPECT_TRUE(subscriber.wait_changed(std::chrono::seconds(30)));
  writer.join();
  EXPECT_EQ(subscriber.current(), (Enrollment{"c", "https://api.quorbel.no"}));
  // The new version has been seen by now and is not reported twice.
  EXPECT_FALSE(subscriber.has_changed());
  // A new subscriber counts the present value as seen.
  EXPECT_FALSE((*vault)->subscribe().has_changed());
}

TEST(EnrollmentChannel, ReadsWhileTheVaultIsLocked) {
  TempFolder folder;
  auto vault = load_vault_at(vault_path(folder), {});
  ASSERT_TRUE(vault);
  auto lock = (*vault)->lock();
  // Starts with a value, so the empty result below proves that the reader really stored what it
  // read.
  std::optional<Enrollment> seen{Enrollment{}};
  // The main thread holds the lock until after the join; if subscribing or reading needed it, the
  // test would hang here.
  std::thread reader([&] { seen = (*vault)->subscribe().current(); });
  reader.join();
  EXPECT_EQ(seen, std::nullopt);
}

}  // namespace
}  // namespace quorbel::service
