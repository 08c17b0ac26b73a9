// Test builds only: a certificate authority made at test time, and files
// signed with it in the layout that verify_signature reads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/platform/code_signature.hpp"

namespace quorbel::platform::testing {

// The extended key usage the test signing certificates carry by default.
inline constexpr std::string_view kTestSigningEku = "1.3.6.1.4.1.59219.1.3.1";

struct TestCertificate {
  std::string key_pem;
  std::string cert_pem;
  std::string public_key_sha256;  // of the DER SubjectPublicKeyInfo, hex
};

// A self-signed root (P-256, CA).
TestCertificate make_root(std::string_view common_name);
// A certificate issued by `issuer`, with the given extended key usages (none:
// no extension at all); `ca` makes it an intermediate.
TestCertificate make_certificate(const TestCertificate& issuer, std::string_view common_name,
                                 const std::vector<std::string>& ekus, bool ca = false);

// A root and a code-signing certificate under it, and the trust that pins it.
struct TestSigning {
  TestCertificate root = make_root("Quorbel Test Root");
  TestCertificate signer =
      make_certificate(root, "Quorbel Test Signer", {std::string(kTestSigningEku)});
  SignatureTrust trust() const { return {std::string(kTestSigningEku), {root.public_key_sha256}}; }
};

// Appends a signature by `signer` (carrying `chain_pem` besides its own
// certificate) to the file at `path`.
std::expected<void, std::string> sign_file(const std::filesystem::path& path,
                                           const TestCertificate& signer,
                                           std::string_view chain_pem);

}  // namespace quorbel::platform::testing
