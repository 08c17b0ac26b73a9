// The package: download through the backend double with its running digest,
// the signature and version checks on real packages, the installer start and
// the clean-up.
#include "quorbel/service/package.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cctype>

#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/msi.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "updater_harness.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using testing::make_package;
using testing::make_signed_package;
using testing::sha256sum;
using testing::UpdaterMachine;

// Joins the backend double, a machine made of folders and a signing identity into one
// InstallContext, so that install runs the whole path from download to installer start.
class Package : public quorbel::testing::BackendDoubleTest {
 protected:
  void SetUp() override {
    BackendDoubleTest::SetUp();
    fs::create_directories(machine.updater());
    context.folders = machine.folders();
    context.trust = signing.trust();
    // The kind of event is dropped: the tests compare only the texts and their order.
    context.report = [this](EventKind, std::string_view text) { events.emplace_back(text); };
  }

  // Serves the file and answers the release that names it.
  Release serve(const fs::path& file, const std::string& name,
                nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json body = {{"name", name}, {"file", file.string()}};
    // Members of extra are merged over the body and win on an equal key; the cut download passes
    // cut_after this way.
    body.update(extra);
    backend->post("releases/package", body);
    // The version is 1.2.3 whatever the file contains, which is how a package of another version
    // gets offered. The digest is taken from the file as it is at this moment, so a test that
    // wants a mismatch overwrites it afterwards.
    return Release{
        "1.2.3", backend->origin() + "/open/windows/packages/" + name, sha256sum(file), {}, 100};
  }

  std::expected<void, std::string> install(const Release& release) {
    // The release version must parse, since the result is dereferenced unchecked. The installed
    // version is given as 1.0.0.
    return install_release(context, machine.updater(),
                           Choice{release, *parse_version(release.version)},
                           *parse_version("1.0.0"));
  }

  UpdaterMachine machine;
  platform::testing::TestSigning signing;
  InstallContext context;
  std::vector<std::string> events;
};

TEST_F(Package, InstallsAVerifiedPackageWithTheEightArguments) {
  const auto file = make_signed_package(machine.root(), "good.msi", "1.2.3.7", signing);
  Release release = serve(file, "good.msi");
  // Upper case with spaces around matches the lowercase digest.
  for (char& c : release.sha256)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  release.sha256 = "  " + release.sha256 + "\t";
  // The second install runs only when the assertion fails, to supply its message. On success there
  // is one run, and events holds exactly its two texts.
  ASSERT_TRUE(install(release)) << install(release).error();

  // The saved name comes from the release version, not from the good.msi in the URL.
  const fs::path package = machine.updater() / "Quorbel-1.2.3.msi";
  const fs::path log = machine.updater() / "install-1.2.3.log";
  EXPECT_EQ(testing::read_file(package), testing::read_file(file));
  EXPECT_EQ(machine.installer_arguments(), testing::installer_arguments_for(package, log));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Downloading Quorbel 1.2.3 from " + release.url + ".",
                        "Installing Quorbel 1.2.3 over 1.0.0; the installer logs to " +
                            log.string() + "."}));
}

TEST_F(Package, RefusesEveryPackageThatIsNotTheRelease) {
  // A second identity whose root is not in context.trust: its package is properly signed, but by
  // the wrong signer.
  platform::testing::TestSigning stranger;
  const auto good = make_signed_package(machine.root(), "good.msi", "1.2.3", signing);
  const auto newer = make_signed_package(machine.root(), "newer.msi", "1.2.4", signing);
  const auto unsigned_package = make_package(machine.root(), "unsigned.msi", "1.2.3");
  const auto foreign = make_signed_package(machine.root(), "foreign.msi", "1.2.3", stranger);
  const auto no_version = make_signed_package(machine.root(), "none.msi", std::nullopt, signing);
  const auto bad_version = make_signed_package(machine.root(), "bad.msi", "1.2.x", signing);
  const auto tampered = make_signed_package(machine.root(), "tampered.msi", "1.2.3", signing);
  {
    // Opening for both input and output keeps the content, so one byte at offset 600 is replaced
    // in place. This happens before serve computes the digest; the download therefore matches its
    // digest and the refusal has to come from the signature check.
    std::fstream edit(tampered, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(600);
    edit.put('\x5a');
  }
  const auto url = [&](const std::string& name) {
    return backend->origin() + "/open/windows/packages/" + name;
  };

  struct Case {
    std::string name;
    Release release;
    std::string error;
  };
  Release wrong_digest = serve(good, "digest.msi");
  // Saved before the digest is overwritten, because the error text quotes both the real and the
  // expected one.
  const std::string real_digest = wrong_digest.sha256;
  wrong_digest.sha256 = std::string(64, '0');
  Release missing = serve(good, "x.msi");
  // The backend was told about x.msi, but the URL asks for a name that was never posted, which
  // gives the 404.
  missing.url = url("missing.msi");
  Release other_scheme = serve(good, "y.msi");
  // The path leads to a good package and the digest is right, so only the scheme of the URL can be
  // the reason for the refusal.
  other_scheme.url = "file://" + good.string();
  // Every serve call in this list runs before the first install, so the backend has to keep all
  // the packages by name at once.
  const std::vector<Case> cases = {
      {"digest", wrong_digest,
       "cannot download " + url("digest.msi") + ": its SHA-256 is " + real_digest + ", not " +
           std::string(64, '0')},
      {"newer", serve(newer, "newer.msi"), url("newer.msi") + " rejected: it is version 1.2.4"},
      {"unsigned", serve(unsigned_package, "unsigned.msi"),
       url("unsigned.msi") + " rejected: no trusted signature (0x800b0100)"},
      {"tampered", serve(tampered, "tampered.msi"),
       url("tampered.msi") + " rejected: no trusted signature (0x80096010)"},
      {"foreign", serve(foreign, "foreign.msi"),
       url("foreign.msi") + " rejected: signature chains to an unexpected root"},
      {"no version", serve(no_version, "none.msi"),
       url("none.msi") +
           " rejected: reading the package's version failed: No more data is available. (os "
           "error 259)"},
      {"bad version", serve(bad_version, "bad.msi"),
       url("bad.msi") + " rejected: invalid version 1.2.x"},
      {"missing", missing,
       "cannot download " + url("missing.msi") + ": HTTP status 404 (client error) for URL " +
           url("missing.msi")},
  };
  for (const Case& c : cases) {
    auto outcome = install(c.release);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
  }
  // Kept out of the table because only the start of its message is compared, while the table
  // compares whole texts.
  auto file_url = install(other_scheme);
  ASSERT_FALSE(file_url);
  EXPECT_TRUE(file_url.error().starts_with("cannot download file://")) << file_url.error();
  // Nothing was started, and a refused request left no package.
  EXPECT_FALSE(fs::exists(machine.record("msiexec.args")));
  EXPECT_FALSE(machine.installer_arguments(std::chrono::milliseconds(200)));
}

TEST_F(Package, StopsAtTheSizeLimitAndKeepsWhatArrived) {
  const auto file = make_signed_package(machine.root(), "p.msi", "1.2.3", signing);
  // The limit is taken from the package itself, so the two calls below differ by a single byte:
  // size passes and size - 1 fails.
  const auto size = fs::file_size(file);
  const Release release = serve(file, "p.msi");
  const fs::path target = machine.updater() / "p.msi";
  // Exactly at the limit: accepted.
  EXPECT_TRUE(download_package(release, target, {{}, size}));
  // One byte over: refused, and the partial file stays for the next clean-up.
  auto over = download_package(release, target, {{}, size - 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "cannot download " + release.url + ": too large");
  // The file holds size bytes, one more than the limit of the refused call, so that call must not
  // delete or shorten it.
  EXPECT_EQ(fs::file_size(target), size);
}

TEST_F(Package, RefusesACutDownload) {
  const auto file = make_signed_package(machine.root(), "p.msi", "1.2.3", signing);
  // The digest still describes the whole file, while cut_after makes the backend end the answer
  // early.
  const Release release = serve(file, "cut.msi", {{"cut_after", 1000}});
  auto cut = download_package(release, machine.updater() / "cut.msi", {});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("cannot download " + release.url + ": ")) << cut.error();
  // The rest of the message is left open, but a broken transfer must not be reported as an
  // exceeded limit.
  EXPECT_FALSE(cut.error().ends_with("too large"));
}

TEST_F(Package, ReportsAnInstallerThatCannotStart) {
  const auto file = make_signed_package(machine.root(), "p.msi", "1.2.3", signing);
  // The release itself is good, so the download and the checks pass and the first step that can
  // fail is the start of the installer.
  fs::remove(machine.system_folder() / "msiexec");
  auto outcome = install(serve(file, "p.msi"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "cannot start msiexec: No such file or directory (os error 2)");
}

TEST(PackageVersion, ReadsTheRealPropertyTable) {
  UpdaterMachine machine;
  // The spaces around the value are ignored, and all four numbers are kept in the result.
  const auto plain = make_package(machine.root(), "plain.msi", " 2.0.1.9 ");
  auto version = read_package_version(plain);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version_text(*version), "2.0.1.9");
  // A value of 64 characters has to end in an error, not be cut short and read as some other
  // version.
  const auto long_value = make_package(machine.root(), "long.msi", std::string(64, '1'));
  EXPECT_EQ(read_package_version(long_value).error(),
            "reading the package's version failed: More data is available. (os error 234)");
  // A file that is no database fails at opening, with a different message than a database whose
  // version cannot be read.
  testing::write_file(machine.root() / "junk.msi", "not a database");
  auto junk = read_package_version(machine.root() / "junk.msi");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("opening the package failed: ")) << junk.error();
}

TEST(OldPackages, AreRemovedByTheirExactExtension) {
  UpdaterMachine machine;
  fs::create_directories(machine.updater());
  for (const auto* name :
       {"Quorbel-1.2.3.msi", "Quorbel-1.2.4.msi", "Upper.MSI", "install-1.2.3.log", "state.json"})
    testing::write_file(machine.updater() / name, "x");
  // A folder whose name ends in .msi must survive, as only files are removed.
  fs::create_directory(machine.updater() / "folder.msi");
  testing::write_file(machine.updater() / "folder.msi" / "inside", "x");
  remove_old_packages(machine.updater());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(machine.updater()))
    left.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order, so they are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Upper.MSI", "folder.msi", "install-1.2.3.log",
                                            "state.json"}));
  // A folder that does not exist must be accepted quietly: an exception here would fail the test.
  remove_old_packages(machine.root() / "missing");
}

TEST(InstallerBusy, FollowsTheInstallersLock) {
  UpdaterMachine machine;
  EXPECT_FALSE(installer_busy(machine.folders()));
  platform::UniqueFd held(
      ::open(installer_lock_path(machine.folders()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(held);
  // The open file alone does not mean busy; only a lock on it does.
  EXPECT_FALSE(installer_busy(machine.folders()));
  // A flock lock belongs to the open file description, not to the process. That is why
  // installer_busy can meet a conflict here although the same process holds the lock.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  EXPECT_TRUE(installer_busy(machine.folders()));
  // Closing the only descriptor of that description releases the lock, without an explicit unlock.
  held.close();
  EXPECT_FALSE(installer_busy(machine.folders()));
}

}  // namespace
}  // namespace quorbel::service
