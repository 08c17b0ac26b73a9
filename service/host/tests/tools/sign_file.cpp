// Test builds only: appends a code signature to files.
//   quorbel_test_sign --make-ca FOLDER   writes a test root and signer there and
//                                        prints the root's key digest (the value
//                                        of QUORBEL_TEST_SIGNING_ROOT)
//   quorbel_test_sign FOLDER FILE...     signs each file with FOLDER's signer
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "quorbel/platform/testing/code_signing.hpp"

namespace {

namespace fs = std::filesystem;
using quorbel::platform::testing::TestCertificate;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--make-ca") {
    const fs::path folder = argv[2];
    fs::create_directories(folder);
    quorbel::platform::testing::TestSigning signing;
    std::ofstream(folder / "root.pem") << signing.root.cert_pem;
    std::ofstream(folder / "root.sha256") << signing.root.public_key_sha256;
    std::ofstream(folder / "signer.pem") << signing.signer.cert_pem;
    std::ofstream(folder / "signer.key") << signing.signer.key_pem;
    fs::permissions(folder / "signer.key", fs::perms::owner_read | fs::perms::owner_write);
    std::cout << signing.root.public_key_sha256 << '\n';
    return 0;
  }
  if (argc < 3) {
    std::cerr << "usage: quorbel_test_sign --make-ca FOLDER | FOLDER FILE...\n";
    return 2;
  }
  const fs::path folder = argv[1];
  TestCertificate signer{read_text(folder / "signer.key"), read_text(folder / "signer.pem"), ""};
  const std::string chain = read_text(folder / "root.pem");
  for (int i = 2; i < argc; ++i) {
    if (auto signed_file = quorbel::platform::testing::sign_file(argv[i], signer, chain);
        !signed_file) {
      std::cerr << "quorbel_test_sign: " << signed_file.error() << '\n';
      return 1;
    }
  }
  return 0;
}
