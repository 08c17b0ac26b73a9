#include "quorbel/platform/code_signature.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "quorbel/platform/testing/code_signing.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;
using quorbel::testing::read_text;
using quorbel::testing::write_text;
using testing::TestSigning;

class CodeSignatureTest : public ::testing::Test {
 protected:
  static TestSigning& signing() {
    static TestSigning shared;
    return shared;
  }
  quorbel::testing::TempFolder temp;
  fs::path file = temp.path() / "program";
};

TEST_F(CodeSignatureTest, SignedFilesAreJudgedByDigestUsageAndRoot) {
  const TestSigning& s = signing();
  const auto other_root = testing::make_root("Other Root");
  const auto other_signer =
      testing::make_certificate(other_root, "Other", {std::string(testing::kTestSigningEku)});
  const auto intermediate = testing::make_certificate(s.root, "Intermediate", {}, true);
  const auto via_intermediate =
      testing::make_certificate(intermediate, "Signer", {std::string(testing::kTestSigningEku)});
  const auto code_signing = testing::make_certificate(s.root, "Publisher", {"codeSigning"});
  const auto no_usage = testing::make_certificate(s.root, "No usage", {});

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    SignatureTrust trust;
    std::optional<std::string> error;
  };
  auto signed_by = [](const testing::TestCertificate& signer, std::string chain) {
    return [signer, chain](const fs::path& path) {
      write_text(path, "program bytes");
      ASSERT_TRUE(testing::sign_file(path, signer, chain));
    };
  };
  const Case cases[] = {
      {"signed", signed_by(s.signer, s.root.cert_pem), s.trust(), std::nullopt},
      {"pin in upper case",
       signed_by(s.signer, s.root.cert_pem),
       {std::string(testing::kTestSigningEku), {[&] {
          std::string upper = s.root.public_key_sha256;
          for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return upper;
        }()}},
       std::nullopt},
      {"through an intermediate",
       signed_by(via_intermediate, intermediate.cert_pem + s.root.cert_pem), s.trust(),
       std::nullopt},
      {"unsigned", [](const fs::path& p) { write_text(p, "program bytes"); }, s.trust(),
       "no trusted signature (0x800b0100)"},
      {"empty", [](const fs::path& p) { write_text(p, ""); }, s.trust(),
       "no trusted signature (0x800b0100)"},
      {"tampered",
       [&](const fs::path& p) {
         signed_by(s.signer, s.root.cert_pem)(p);
         std::string bytes = read_text(p);
         bytes[0] = 'P';
         write_text(p, bytes);
       },
       s.trust(), "no trusted signature (0x80096010)"},
      {"length beyond the file",
       [&](const fs::path& p) {
         signed_by(s.signer, s.root.cert_pem)(p);
         std::string bytes = read_text(p);
         bytes[bytes.size() - 16] = '\x7f';
         write_text(p, bytes);
       },
       s.trust(), "no trusted signature (0x800b0100)"},
      {"another root", signed_by(other_signer, other_root.cert_pem), s.trust(),
       "signature chains to an unexpected root"},
      {"root not carried", signed_by(s.signer, ""), s.trust(),
       "signature chains to an unexpected root"},
      {"no pinned root (release without a product root)",
       signed_by(s.signer, s.root.cert_pem),
       {std::string(testing::kTestSigningEku), {}},
       "signature chains to an unexpected root"},
      {"another publisher's usage", signed_by(code_signing, s.root.cert_pem), s.trust(),
       "signed by someone else (EKUs 1.3.6.1.5.5.7.3.3)"},
      {"no usage extension", signed_by(no_usage, s.root.cert_pem), s.trust(),
       "no enhanced key usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    c.make(file);
    auto result = verify_file_signature(file, c.trust);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST_F(CodeSignatureTest, AMissingFileCannotBeOpened) {
  auto result = verify_file_signature(temp.path() / "absent", signing().trust());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot open: No such file or directory (os error 2)");
}

// The content streams through the digest: a file larger than 2 GiB (sparse, so
// it costs no disk) is signed and checked, and a change at its far end is seen.
TEST_F(CodeSignatureTest, FilesOverTwoGibibytesAreCheckedAsAStream) {
  constexpr off_t kSize = (off_t{1} << 31) + 4096 + 7;
  {
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    ASSERT_EQ(::pwrite(out.get(), "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(out.get(), "tail", 4, kSize - 4), 4);
  }
  ASSERT_TRUE(testing::sign_file(file, signing().signer, signing().root.cert_pem));
  EXPECT_TRUE(verify_file_signature(file, signing().trust()));

  {
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(out.get(), "TAIL", 4, kSize - 4), 4);
  }
  const auto changed = verify_file_signature(file, signing().trust());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "no trusted signature (0x80096010)");
}

TEST_F(CodeSignatureTest, ATrailerNamingAnOversizedBlockIsNoSignature) {
  // "length" 2^40 then the magic: nothing is allocated for it.
  write_text(file, std::string("content") + std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8) +
                       std::string(kSignatureMagic.begin(), kSignatureMagic.end()));
  const auto result = verify_file_signature(file, signing().trust());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no trusted signature (0x800b0100)");
}

}  // namespace
}  // namespace quorbel::platform
