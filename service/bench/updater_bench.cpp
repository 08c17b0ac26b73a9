// Figures of the package download: fetching and verifying a signed package
// from the backend double (streamed through the digest to the file, then the
// signature check) against curl writing it to a file followed by sha256sum,
// in the same run; and the peak resident memory of a download for two
// package sizes, which stays flat.
//   quorbel_updater_bench [MEGABYTES (200)] [NODE]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorbel/platform/code_signature.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/package.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "quorbel/testing/figure.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorbel;
using quorbel::testing::BackendDouble;
using quorbel::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Written into the signer certificate's extendedKeyUsage and also handed to the trust, so that
// both name the same usage.
constexpr const char* kEku = "1.3.6.1.4.1.59219.1.3.1";

using quorbel::testing::command_output;
using quorbel::testing::read_text;

// A root and a code-signing certificate under it, made with openssl; the
// trust that pins the root.
platform::SignatureTrust make_certificates(const fs::path& folder) {
  // The steps are chained with &&, so the exit status is zero only when every one of them worked.
  // The keys are written without a passphrase, and signer.key, signer.pem and root.pem stay in the
  // folder, where make_package reads them.
  const std::string script =
      "cd '" + folder.string() +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key "
      "-out root.pem -days 1 -subj /CN=Bench-Root -addext basicConstraints=critical,CA:TRUE "
      "2>/dev/null && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
      "signer.key -out signer.csr -subj /CN=Bench-Signer 2>/dev/null && printf "
      "'extendedKeyUsage=" +
      std::string(kEku) +
      "\\n' > eku.ext && openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key "
      "-CAcreateserial -days 1 -extfile eku.ext -out signer.pem 2>/dev/null";
  if (std::system(script.c_str()) != 0)
    std::fprintf(stderr, "cannot make the certificates\n");
  // The pin is the SHA-256 of the root's public key in DER form, not of the certificate. sha256sum
  // prints 64 hex digits and then a file name, so the first 64 characters are the digest.
  const std::string digest =
      command_output("openssl x509 -in '" + (folder / "root.pem").string() +
                     "' -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum")
          .substr(0, 64);
  return {kEku, {digest}};
}

// Writes the payload first, then signs it and appends the signature block, so the block covers the
// payload but not itself. The signer's files from make_certificates must already be in the folder.
fs::path make_package(const fs::path& folder, std::size_t megabytes) {
  const fs::path path = folder / ("package-" + std::to_string(megabytes) + ".msi");
  {
    // The inner scope closes the stream, so the whole payload is in the file before its size is
    // taken and it is signed.
    std::ofstream out(path, std::ios::binary);
    // A fixed seed gives the same bytes in every run. The shifts and xors never turn a state other
    // than zero into zero, so the data does not run dry.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::string block(1 << 20, '\0');
    for (std::size_t m = 0; m < megabytes; ++m) {
      // A block is 1048576 bytes, a multiple of 8, so the last copy ends exactly at its end after
      // 131072 steps.
      for (std::size_t i = 0; i < block.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block.data() + i, &state, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto signature = platform::signature_block_of_file(
      fd.get(), fs::file_size(path), read_text(folder / "signer.key"),
      read_text(folder / "signer.pem"), read_text(folder / "root.pem"));
  if (!signature) {
    std::fprintf(stderr, "cannot sign: %s\n", signature.error().c_str());
    std::exit(1);
  }
  // Opened for appending: without that flag, opening for output would empty the file that was just
  // signed.
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(signature->data()),
             static_cast<std::streamsize>(signature->size()));
  return path;
}

// The outcome of one download, or of the best of several; peak_kib is in KiB, the unit in which
// Linux reports ru_maxrss.
struct Figure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// One download and signature check in a child process of its own, so that
// its peak memory is its own.
Figure download_and_verify(const service::Release& release, const fs::path& target,
                           const platform::SignatureTrust& trust) {
  const auto started = Clock::now();
  const pid_t child = ::fork();
  // The child leaves through _exit on both paths, so it runs no destructors of the parent's
  // objects, such as the temporary folder, and does not flush stdio buffers copied by the fork a
  // second time.
  if (child == 0) {
    auto downloaded = service::download_package(release, target, {});
    if (!downloaded) {
      std::fprintf(stderr, "%s\n", downloaded.error().c_str());
      ::_exit(1);
    }
    auto verified = platform::verify_file_signature(target, trust);
    if (!verified)
      std::fprintf(stderr, "%s\n", verified.error().c_str());
    ::_exit(verified ? 0 : 1);
  }
  int status = 0;
  // wait4 reports the usage of this one child, where getrusage for all children would keep the
  // highest peak of earlier rounds.
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // The time includes the fork and the child's exit; ok needs a normal exit with code 0, so a
  // child killed by a signal counts as failed.
  return {std::chrono::duration<double>(Clock::now() - started).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The yardstick: sha256sum reads the file only after curl has finished it, and the time includes
// starting the shell and both programs. A failure is printed, but the time is returned all the
// same.
double curl_and_sha256sum(const std::string& url, const fs::path& target) {
  const auto started = Clock::now();
  const std::string command = "curl -s -o '" + target.string() + "' '" + url + "' && sha256sum '" +
                              target.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "curl or sha256sum failed\n");
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::string node = argc > 2 ? argv[2] : QUORBEL_NODE_PATH;
  // Declared before the backend, so it is destroyed after it and the package files outlast the
  // process that serves them.
  TempFolder folder;
  const auto trust = make_certificates(folder.path());
  BackendDouble backend(node, QUORBEL_BACKEND_MAIN);

  std::printf("package download and verification (%zu MB, from the backend double over http)\n",
              megabytes);
  // Two sizes, by default 50 and 200 MB, so that a peak that grows with the package would show
  // between the two lines.
  for (const std::size_t size : {megabytes / 4, megabytes}) {
    const fs::path file = make_package(folder.path(), size);
    const std::string name = file.filename().string();
    backend.post("releases/package", {{"name", name}, {"file", file.string()}});
    service::Release release;
    release.url = backend.origin() + "/open/windows/packages/" + name;
    // Taken over the finished file, signature block included, since that is what the download
    // receives.
    release.sha256 = command_output("sha256sum '" + file.string() + "'").substr(0, 64);
    // Warm the page cache, then take the best of three of each.
    (void)curl_and_sha256sum(release.url, folder.path() / "curl.bin");
    // The start values lose to the first round: any real time is below 1e9 seconds and any peak is
    // above 0.
    Figure best{1e9, 0, true};
    double curl_best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const Figure ours = download_and_verify(release, folder.path() / "ours.msi", trust);
      // One failed round marks the whole figure. Times keep the lowest value, as other load only
      // adds to them, while memory keeps the highest.
      best.ok = best.ok && ours.ok;
      best.seconds = std::min(best.seconds, ours.seconds);
      best.peak_kib = std::max(best.peak_kib, ours.peak_kib);
      curl_best = std::min(curl_best, curl_and_sha256sum(release.url, folder.path() / "curl.bin"));
    }
    std::printf(
        "  %4zu MB: download + SHA-256 + signature %.3f s, curl + sha256sum %.3f s, ratio %.2f, "
        "peak resident %ld KiB%s\n",
        size, best.seconds, curl_best, best.seconds / curl_best, best.peak_kib,
        best.ok ? "" : " (FAILED)");
    const std::string figure = "updater-download-" + std::to_string(size) + "MB";
    // A round that fails early is also fast, so ok goes along with the ratio.
    quorbel::testing::print_figure(figure, best.seconds / curl_best, 1.3, best.ok);
    fs::remove(file);
  }
  return 0;
}
