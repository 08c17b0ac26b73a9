// The updater's switches of the real quorbel-service program under a
// temporary root: the dry run, a run beside another, real runs against the
// backend double over http and https, a run killed midway, and the update
// timer installed and removed (its units checked by systemd's own reader).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "quorbel/service/updater_dir.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "quorbel/testing/process.hpp"
#include "updater_harness.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::shell_quoted;
using testing::write_file;

// What a finished run left behind. A child ended by a signal shows up as 128 plus the signal's
// number, as the SIGKILL test expects, so a crash is not mistaken for an ordinary exit code.
struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// quorbel-service with the arguments and the updater's test settings.
class Program {
 public:
  // Starts the child at once and returns while it runs, so a test can watch it or kill it midway.
  // The counter goes up in the initializer of out_ and is read again in that of err_, which gives
  // both files of a run the same number. This relies on out_ being declared before err_, because
  // members are initialized in declaration order.
  Program(const testing::UpdaterMachine& machine, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& extra = {},
          const fs::path& program = QUORBEL_SERVICE_BINARY)
      : out_(machine.record("out-" + std::to_string(++count_))),
        err_(machine.record("err-" + std::to_string(count_))) {
    std::map<std::string, std::string> env = quorbel::testing::inherited_environment();
    fs::create_directories(machine.root() / "proc");
    env["QUORBEL_TEST_ROOT"] = machine.root().string();
    env["QUORBEL_TEST_PROC_ROOT"] = (machine.root() / "proc").string();
    env["QUORBEL_TEST_INSTALLED_VERSION"] = "1.0.0";
    // Applied last, so that a test's own settings win over the defaults above: one test replaces
    // the installed version 1.0.0 this way.
    for (const auto& [key, value] : extra)
      env[key] = value;
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Standard output and standard error go to separate files rather than pipes, so the child
    // cannot block on a full pipe while the test does something else.
    pid_ =
        quorbel::testing::spawn_process(std::move(args), quorbel::testing::environment_entries(env),
                                        {.in = "/dev/null", .out = out_, .err = err_});
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_GT(pid_, 0);
  }
  // Ends and reaps a child that nobody waited for, for instance when a failed ASSERT leaves the
  // test early. After wait() pid_ is -1 and nothing happens here.
  ~Program() {
    if (pid_ > 0)
      (void)kill(SIGKILL);
  }
  // Reads the files after the exit, when the output is complete. Resetting pid_ keeps the
  // destructor from signalling a process id that the system may have given to another process by
  // then.
  Ran wait() {
    const int code = quorbel::testing::wait_exit(pid_);
    pid_ = -1;
    return {code, read_file(out_), read_file(err_)};
  }
  // Needs a child that has not been waited for yet: after wait() pid_ is -1, and the system's kill
  // takes -1 to mean every process the caller may signal.
  Ran kill(int signal) {
    ::kill(pid_, signal);
    return wait();
  }

 private:
  // Shared by the whole test process, so two runs on one machine, such as a dry run and the full
  // run after it, write to different files.
  static inline int count_ = 0;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
};

// For runs that need no watching. The temporary Program lives until the end of the statement, and
// wait() hands back the result by value.
Ran run(const testing::UpdaterMachine& machine, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& extra = {}) {
  return Program(machine, arguments, extra).wait();
}

// Writes a state with a fixed id, so the tests can compare whole output lines, the bucket number
// included. The folders have to exist before the file is written. A failing ASSERT here leaves
// this helper alone; the calling test goes on.
void give_install_id(const testing::UpdaterMachine& machine) {
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  write_file(machine.updater() / "state.json",
             R"({"install_id":"00000000000000000000000000000000"})");
}

// Gives each test its own machine, signing root and release on the backend double. The root is not
// trusted by itself: a run accepts the packages when the test passes signing_env().
class UpdateSwitch : public quorbel::testing::BackendDoubleTest {
 protected:
  std::string serve_release(const std::string& version, const std::string& product_version,
                            nlohmann::json extra = nlohmann::json::object()) {
    const auto file =
        testing::make_signed_package(machine.root(), "p.msi", product_version, signing);
    nlohmann::json body = {{"name", "p.msi"}, {"file", file.string()}};
    // Adds the test's own fields, such as stall_after, or replaces one of the two above.
    body.update(extra);
    backend->post("releases/package", body);
    // Kept in the fixture because the program prints this address and the tests build their
    // expected lines from it.
    url = backend->origin() + "/open/windows/packages/p.msi";
    // The digest is taken from the real file, so it matches what is downloaded, and a refusal in a
    // test has another cause. With percent at 100 the release is meant for every bucket.
    const std::string manifest = R"({"releases":[{"version":")" + version + R"(","url":")" + url +
                                 R"(","sha256":")" + testing::sha256sum(file) +
                                 R"(","percent":100}]})";
    backend->post("releases/manifest", {{"text", manifest}});
    return backend->origin() + "/open/windows/releases.json";
  }
  std::map<std::string, std::string> signing_env() {
    return {{"QUORBEL_TEST_SIGNING_ROOT", signing.root.public_key_sha256}};
  }

  testing::UpdaterMachine machine;
  platform::testing::TestSigning signing;
  std::string url;
};

TEST_F(UpdateSwitch, DryRunPrintsTheDecision) {
  give_install_id(machine);
  const fs::path manifest = machine.root() / "m.json";
  write_file(manifest,
             "\xef\xbb\xbf{\"releases\":[{\"version\":\"1.0.0.9\",\"url\":\"u\","
             "\"sha256\":\"0\",\"percent\":100}]}");
  const Ran up_to_date = run(machine, {"--update", "--dry-run", "--manifest=" + manifest.string()});
  EXPECT_EQ(up_to_date.exit_code, 0) << up_to_date.err;
  EXPECT_EQ(up_to_date.out, "Installed 1.0.0, tenant unknown, bucket 28\nUp to date\n");

  // A version of two numbers is filled up with a zero: 1.2 in the manifest is printed as 1.2.0
  // below. Giving --dry-run twice does no harm.
  const std::string offered = serve_release("1.2", "1.2.0");
  const Ran newer = run(machine, {"--update", "--dry-run", "--dry-run", "--manifest=" + offered});
  EXPECT_EQ(newer.exit_code, 0) << newer.err;
  EXPECT_EQ(newer.out,
            "Installed 1.0.0, tenant unknown, bucket 28\nWould install 1.2.0 from " + url + "\n");
  // The dry run must leave the state byte for byte as it found it.
  EXPECT_EQ(read_file(machine.updater() / "state.json"),
            R"({"install_id":"00000000000000000000000000000000"})");
}

TEST_F(UpdateSwitch, RefusesUnknownArgumentsBeforeAnyWork) {
  const Ran ran = run(machine, {"--update", "--verbose"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.err, "quorbel-service: unknown argument --verbose\n");
  // The missing product folder shows that the arguments are checked before the updater creates its
  // folders.
  EXPECT_FALSE(fs::exists(machine.product()));
  // An empty value is taken as a file path and not as a missing switch, so opening it fails. The
  // message has nothing between "manifest" and the colon, where the path would stand.
  const Ran empty = run(machine, {"--update", "--dry-run", "--manifest="});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err,
            "quorbel-service: cannot read the manifest : No such file or directory (os "
            "error 2)\n");
}

TEST_F(UpdateSwitch, EndsAtOnceBesideAnotherRun) {
  ASSERT_TRUE(prepare_updater_dirs(machine.folders()));
  // The outer value tells whether the attempt worked, the inner one whether the lock was obtained.
  // The variable has to live to the end of the test, because it is what keeps the lock during both
  // runs.
  auto held = take_update_lock(machine.updater());
  ASSERT_TRUE(held && *held);
  // No manifest named "none" exists, so an error about the manifest would mean that the program
  // went on without the lock. A dry run reports the other run as an error, since its caller waits
  // for an answer.
  const Ran dry = run(machine, {"--update", "--dry-run", "--manifest=none"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(dry.err, "quorbel-service: another update is running\n");
  // A real run beside another is a normal event and ends quietly with 0.
  const Ran full = run(machine, {"--update", "--manifest=none"});
  EXPECT_EQ(full.exit_code, 0) << full.err;
  EXPECT_EQ(full.err, "");
  EXPECT_FALSE(fs::exists(machine.updater() / "state.json"));
}

TEST_F(UpdateSwitch, InstallsFromTheDoubleOverHttp) {
  give_install_id(machine);
  const std::string manifest = serve_release("1.3", "1.3.0.4");
  const Ran ran = run(machine, {"--update", "--manifest=" + manifest}, signing_env());
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  const fs::path package = machine.updater() / "Quorbel-1.3.0.msi";
  EXPECT_EQ(machine.installer_arguments(),
            testing::installer_arguments_for(package, machine.updater() / "install-1.3.0.log"));
  EXPECT_NE(ran.err.find("Downloading Quorbel 1.3.0 from " + url + "."), std::string::npos);
  const std::string state = read_file(machine.updater() / "state.json");
  EXPECT_NE(state.find("\"version\": \"1.3.0\""), std::string::npos) << state;
  // A successful start of the installer leaves no failure in the state.
  EXPECT_NE(state.find("\"last_failure\": null"), std::string::npos) << state;
}

TEST_F(UpdateSwitch, RecordsARefusedPackageAndWarnsOnce) {
  give_install_id(machine);
  // The package's version 1.3.1 differs from the manifest's 1.3 as well, but the refusal expected
  // below is the one about the signature.
  const std::string manifest = serve_release("1.3", "1.3.1");
  // Not signed by a root this build trusts.
  const Ran first =
      run(machine, {"--update", "--manifest=" + manifest}, {{"QUORBEL_TEST_NOW", "1797000000"}});
  // A refused package does not fail the run: the exit code stays 0 and the reason goes to the log
  // and the state.
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err, "Downloading Quorbel 1.3.0 from " + url +
                           ".\nChecking for updates failed: " + url +
                           " rejected: signature chains to an unexpected root\n");
  // Past the retry wait the same refusal is recorded again without a warning.
  const Ran second =
      run(machine, {"--update", "--manifest=" + manifest}, {{"QUORBEL_TEST_NOW", "1797000601"}});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "Downloading Quorbel 1.3.0 from " + url + ".\n");
  // No installer may have been started by either run; the short limit is enough because none is
  // expected.
  EXPECT_FALSE(machine.installer_arguments(200ms));
}

TEST_F(UpdateSwitch, KilledDuringTheDownloadLeavesTheLockFreeAndTheStateAsItWas) {
  give_install_id(machine);
  const std::string before = read_file(machine.updater() / "state.json");
  // The double stops sending after 2000 bytes, which holds the download open until the kill.
  const std::string manifest = serve_release("1.3", "1.3.0", {{"stall_after", 2000}});
  Program program(machine, {"--update", "--manifest=" + manifest}, signing_env());
  const fs::path package = machine.updater() / "Quorbel-1.3.0.msi";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the part before the stall is on disk, so the kill really falls within the
  // download. The existence test comes first because file_size throws for a missing file. The
  // deadline keeps a broken download from hanging the test.
  while (!(fs::exists(package) && fs::file_size(package) >= 2000) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(package));
  const Ran killed = program.kill(SIGKILL);
  // 128 + 9 = 137, the shell's way of writing a death by SIGKILL.
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
  EXPECT_EQ(read_file(machine.updater() / "state.json"), before);
  // The lock has to end with its holder. If it outlived the killed process, later real runs would
  // end quietly with 0 and updates would stop unnoticed.
  auto lock = take_update_lock(machine.updater());
  ASSERT_TRUE(lock);
  EXPECT_TRUE(*lock);
}

// A Linux machine has no Windows Installer: a due release is downloaded and
// checked, then the run logs why it cannot install and the installed program
// stays as it was, its own version.
TEST_F(UpdateSwitch, WithoutAnInstallerProgramLogsWhyAndKeepsTheInstalledVersion) {
  give_install_id(machine);
  // Takes away the msiexec of the test machine, so starting it fails with "No such file or
  // directory".
  fs::remove(machine.system_folder() / "msiexec");
  const fs::path installed = machine.root() / "opt" / "quorbel" / "quorbel-service";
  fs::create_directories(installed.parent_path());
  // Runs a copy inside the test's folder, so that its bytes can be compared before and after the
  // update attempt.
  fs::copy_file(QUORBEL_SERVICE_BINARY, installed);
  const std::string program_before = read_file(installed);
  // 99.0 is far above the version built into the program, so the release is due whatever that
  // version is.
  const std::string manifest = serve_release("99.0", "99.0.0");
  // The program's own version, not a test's.
  std::map<std::string, std::string> env = signing_env();
  env["QUORBEL_TEST_INSTALLED_VERSION"] = "";
  // Used before and after the real run with the same settings, so that a difference in the output
  // can come only from what that run did.
  const auto dry_run = [&] {
    return Program(machine, {"--update", "--dry-run", "--manifest=" + manifest}, env, installed)
        .wait();
  };
  const Ran before = dry_run();
  ASSERT_EQ(before.exit_code, 0) << before.err;
  EXPECT_NE(before.out.find("Would install 99.0.0 from " + url), std::string::npos) << before.out;

  const Ran ran = Program(machine, {"--update", "--manifest=" + manifest}, env, installed).wait();
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  // The same text is expected on standard error and in the state. It holds no quotes or
  // backslashes, so it reads the same inside JSON.
  const std::string failure = "cannot start msiexec: No such file or directory (os error 2)";
  // The download line comes first: the missing installer shows up after the package has been
  // fetched and checked.
  EXPECT_EQ(ran.err, "Downloading Quorbel 99.0.0 from " + url +
                         ".\nChecking for updates failed: " + failure + "\n");
  const std::string state = read_file(machine.updater() / "state.json");
  EXPECT_NE(state.find("\"last_failure\": \"" + failure + "\""), std::string::npos) << state;

  // Equal output means that the same version is still installed and the same release still
  // offered, despite the failure now in the state.
  const Ran after = dry_run();
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(read_file(installed), program_before);
}

// A test CA and a certificate for 127.0.0.1 under it, made with openssl.
fs::path make_tls_files(const fs::path& folder) {
  const std::string f = shell_quoted(folder.string());
  // The address has to be in subjectAltName as an IP entry, because TLS clients match an IP
  // address against that and not against the common name. The commands are joined with &&, so one
  // failure ends the script and gives a status other than 0.
  const std::string script =
      "cd " + f +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
      "-out ca.pem -days 1 -subj /CN=Updater-Test-CA 2>/dev/null"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key "
      "-out server.csr -subj /CN=127.0.0.1 2>/dev/null"
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
      "-extfile san.ext -out server.pem 2>/dev/null";
  // An EXPECT, because an ASSERT needs a function that returns void.
  EXPECT_EQ(std::system(script.c_str()), 0);
  return folder;
}

TEST(UpdateSwitchHttps, RunsAgainstTheDoubleOverHttps) {
  testing::UpdaterMachine machine;
  platform::testing::TestSigning signing;
  // Made before the double starts, since it gets the paths of the key and the certificate as
  // arguments.
  const fs::path tls = make_tls_files(machine.root());
  quorbel::testing::BackendDouble backend(
      QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN,
      {"--tls-key", (tls / "server.key").string(), "--tls-cert", (tls / "server.pem").string()});
  backend.ca_file = (tls / "ca.pem").string();
  ASSERT_TRUE(backend.origin().starts_with("https://"));
  const auto file = testing::make_signed_package(machine.root(), "p.msi", "2.0.0", signing);
  backend.post("releases/package", {{"name", "p.msi"}, {"file", file.string()}});
  const std::string url = backend.origin() + "/open/windows/packages/p.msi";
  // An empty tenants list sets no limit: the machine's tenant is unknown and it is still offered
  // the release.
  backend.post("releases/manifest",
               {{"text", R"({"releases":[{"version":"2.0","url":")" + url + R"(","sha256":")" +
                             testing::sha256sum(file) + R"(","tenants":[],"percent":100}]})"}});
  give_install_id(machine);
  const std::map<std::string, std::string> env = {
      {"QUORBEL_TEST_CA_FILE", (tls / "ca.pem").string()},
      {"QUORBEL_TEST_SIGNING_ROOT", signing.root.public_key_sha256}};
  const std::string manifest = "--manifest=" + backend.origin() + "/open/windows/releases.json";

  const Ran dry = run(machine, {"--update", "--dry-run", manifest}, env);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Installed 1.0.0, tenant unknown, bucket 28\nWould install 2.0.0 from " + url + "\n");
  // Without the test CA the double's certificate is not trusted.
  const Ran untrusted = run(machine, {"--update", "--dry-run", manifest});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_TRUE(untrusted.err.starts_with("quorbel-service: cannot read the manifest "))
      << untrusted.err;

  const Ran full = run(machine, {"--update", manifest}, env);
  EXPECT_EQ(full.exit_code, 0) << full.err;
  EXPECT_EQ(machine.installer_arguments(),
            testing::installer_arguments_for(machine.updater() / "Quorbel-2.0.0.msi",
                                             machine.updater() / "install-2.0.0.log"));
}

// The program installed at a path with a blank and a percent sign in it,
// which its service unit quotes.
fs::path install_program(const testing::UpdaterMachine& machine) {
  // Both characters mean something to systemd: a blank separates the arguments of ExecStart and a
  // percent sign starts a specifier. The unit therefore has to quote the path and write the sign
  // twice.
  const fs::path program = machine.root() / "opt" / "Quorbel 100%" / "quorbel-service";
  fs::create_directories(program.parent_path());
  fs::copy_file(QUORBEL_SERVICE_BINARY, program);
  return program;
}

// The order counts, and the test compares it: systemd has to reload its units before it can enable
// a timer whose file was just written.
const std::string kEnabled[] = {"daemon-reload", "enable --now quorbel-update.timer"};

TEST(UpdateTaskSwitch, InstallsTheTimerForEachScheduleAndRemovesItTwice) {
  testing::UpdaterMachine machine;
  const fs::path program = install_program(machine);
  const fs::path timer = machine.units() / "quorbel-update.timer";
  const fs::path service = machine.units() / "quorbel-update.service";
  const std::vector<std::string> enabled(std::begin(kEnabled), std::end(kEnabled));

  const Ran minutely =
      Program(machine, {"--install-update-task", "--every-minute=1"}, {}, program).wait();
  EXPECT_EQ(minutely.exit_code, 0) << minutely.err;
  EXPECT_EQ(
      minutely.err,
      "Checking for updates every minute, at https://api.quorbel.no/open/windows/releases.json.\n");
  // Reading the calls also clears them: the same two are expected again after the second
  // installation, and none after the last removal.
  EXPECT_EQ(machine.systemctl_calls(), enabled);
  // The line breaks on both sides make this match a whole line and not a part of a longer one.
  EXPECT_NE(read_file(timer).find("\nOnCalendar=minutely\n"), std::string::npos);
  EXPECT_EQ(read_file(timer).find("OnBootSec"), std::string::npos);
  // "Quorbel 100%" in the path turns into "Quorbel 100%%" in the unit, inside the quotes.
  EXPECT_NE(read_file(service).find("\nExecStart=\"" + machine.root().string() +
                                    "/opt/Quorbel 100%%/quorbel-service\" --update\n"),
            std::string::npos)
      << read_file(service);

  // Installs over the first timer without removing it, so the units have to be rewritten in place.
  const Ran daily =
      Program(machine, {"--install-update-task", "--every-minute=0"}, {}, program).wait();
  EXPECT_EQ(daily.exit_code, 0) << daily.err;
  EXPECT_EQ(machine.systemctl_calls(), enabled);
  // A start at 08:00 with a random delay of up to 8 hours falls between 08:00 and 16:00, which
  // spreads the machines over the day. The timer also fires 5 minutes after a boot.
  for (const char* line :
       {"\nOnBootSec=5min\n", "\nOnCalendar=*-*-* 08:00:00\n", "\nRandomizedDelaySec=8h\n"})
    EXPECT_NE(read_file(timer).find(line), std::string::npos) << line;

  const Ran removed = Program(machine, {"--remove-update-task"}, {}, program).wait();
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.err, "");
  // The timer is disabled first, while systemd still knows it; the reload then makes systemd
  // forget the deleted files.
  EXPECT_EQ(machine.systemctl_calls(),
            (std::vector<std::string>{"disable --now quorbel-update.timer", "daemon-reload"}));
  EXPECT_FALSE(fs::exists(timer));
  EXPECT_FALSE(fs::exists(service));
  EXPECT_FALSE(fs::exists(machine.product()));
  // With nothing left to remove, the switch succeeds without a word and without calling systemctl.
  const Ran again = Program(machine, {"--remove-update-task"}, {}, program).wait();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(machine.systemctl_calls(), std::vector<std::string>{});
}

// systemd's own reader of unit files takes both units of each schedule
// without a word.
TEST(UpdateTaskSwitch, SystemdAcceptsTheUnitsItInstalls) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is missing: run scripts/setup";
  testing::UpdaterMachine machine;
  const fs::path program = install_program(machine);
  // The second round replaces the units of the first, so both forms of the timer are checked.
  for (const char* every_minute : {"--every-minute=1", "--every-minute=0"}) {
    const Ran installed =
        Program(machine, {"--install-update-task", every_minute}, {}, program).wait();
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    const fs::path said = machine.record("verify.txt");
    // Both units are named because the timer starts the service. The text is checked besides the
    // exit code, since a warning does not have to change the code.
    const int code =
        std::system(("systemd-analyze verify " +
                     shell_quoted((machine.units() / "quorbel-update.timer").string()) + " " +
                     shell_quoted((machine.units() / "quorbel-update.service").string()) + " >" +
                     shell_quoted(said.string()) + " 2>&1")
                        .c_str());
    EXPECT_EQ(code, 0) << every_minute << ": " << read_file(said);
    EXPECT_EQ(read_file(said), "") << every_minute;
  }
}

TEST(UpdateTaskSwitch, ReportsFailuresWithTheirWarnings) {
  testing::UpdaterMachine machine;
  const Ran bad = run(machine, {"--install-update-task", "--every-minute=yes"});
  EXPECT_EQ(bad.exit_code, 1);
  // The failure is written twice: once as the warning of the task switch and once as the program's
  // closing error line.
  EXPECT_EQ(bad.err,
            "Cannot schedule update checks: UPDATE_EVERY_MINUTE must be 0 or 1, not yes\n"
            "quorbel-service: UPDATE_EVERY_MINUTE must be 0 or 1, not yes\n");
  // A bad value is refused before the settings are saved.
  EXPECT_FALSE(fs::exists(machine.updater() / "settings.json"));

  // The schedule may be left out. This installation has to succeed, or the removal below would
  // have nothing to disable.
  ASSERT_EQ(run(machine, {"--install-update-task"}).exit_code, 0);
  // While this file exists, the test machine's systemctl fails with the text in it.
  write_file(machine.record("systemctl.refuse"),
             "Failed to connect to bus: No such file or directory\n");
  // Unlike --update, this switch accepts an extra argument.
  const Ran refused = run(machine, {"--remove-update-task", "ignored"});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string error =
      "systemctl disable failed: Failed to connect to bus: No such file or directory";
  EXPECT_EQ(refused.err,
            "Cannot remove the update checks: " + error + "\nquorbel-service: " + error + "\n");
  // The unit file is gone although systemctl failed, so an unreachable systemd does not keep the
  // timer's file in place.
  EXPECT_FALSE(fs::exists(machine.units() / "quorbel-update.timer"));
  EXPECT_FALSE(fs::exists(machine.product()));
  fs::remove(machine.record("systemctl.refuse"));
  // Once systemctl works again, a repeated removal ends without an error, even though the files
  // are already gone.
  const Ran again = run(machine, {"--remove-update-task"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace quorbel::service
