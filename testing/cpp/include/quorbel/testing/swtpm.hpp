// A software TPM 2.0 (swtpm) for one test or benchmark: its state and its
// command socket in a folder of the caller's, started as a child process and
// stopped when the object goes. The TPM keeps its state across a stop and a
// start in the same folder, as a machine's TPM does across a reboot.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "quorbel/testing/process.hpp"

namespace quorbel::testing {

class SoftwareTpm {
 public:
  static constexpr const char* kProgram = "/usr/bin/swtpm";
  static constexpr const char* kMissing =
      "swtpm is not installed (scripts/setup installs it): the TPM tests are skipped";

  static bool installed() { return ::access(kProgram, X_OK) == 0; }

  explicit SoftwareTpm(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_ / "state");
  }
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;
  ~SoftwareTpm() { stop(); }

  // Starts the TPM and waits until its socket accepts a connection (the socket
  // file exists before the TPM listens on it); false when it did not come up
  // within 5 s (its log is in the folder).
  bool start() {
    if (pid_ > 0)
      return true;
    std::error_code ignored;
    fs::remove(socket(), ignored);
    fs::remove(socket().string() + ".ctrl", ignored);
    const std::string state = (folder_ / "state").string();
    pid_ = spawn_process(
        {kProgram, "socket", "--tpm2", "--tpmstate", "dir=" + state, "--server",
         "type=unixio,path=" + socket().string(), "--ctrl",
         "type=unixio,path=" + socket().string() + ".ctrl", "--flags",
         "not-need-init,startup-clear", "--log", "file=" + (folder_ / "swtpm.log").string()},
        environment_entries(inherited_environment()));
    if (pid_ <= 0)
      return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (accepts())
        return true;
      if (wait_exit_for(pid_, std::chrono::milliseconds(0))) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop();
    return false;
  }

  // Stops the TPM (its state stays in the folder).
  void stop() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit_for(pid_, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_);
    }
    pid_ = -1;
  }

  fs::path socket() const { return folder_ / "tpm.sock"; }

  // Whether the TPM's command socket takes a connection now (a probe, closed at once).
  bool accepts() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket().string();
    if (path.size() >= sizeof(address.sun_path))
      return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }
  // The TCTI that reaches this TPM.
  std::string tcti() const { return "swtpm:path=" + socket().string(); }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

}  // namespace quorbel::testing

// Starts `tpm` in a test, or skips the test when swtpm is not installed.
#define QUORBEL_START_SWTPM(tpm)                                 \
  do {                                                           \
    if (!::quorbel::testing::SoftwareTpm::installed())           \
      GTEST_SKIP() << ::quorbel::testing::SoftwareTpm::kMissing; \
    ASSERT_TRUE((tpm).start()) << "swtpm did not start";         \
  } while (false)
