// The code signature of a file: a detached CMS signature over the file's
// content, appended to it. Layout of a signed file:
//
//   content | DER CMS SignedData | length of the DER (8 bytes, big-endian) | "QRBLSIG1"
//
// A signature is accepted when it verifies over the content, its signer's
// certificate carries the required extended key usage, and the signer's
// chain leads to a root whose public key (SHA-256 of its DER
// SubjectPublicKeyInfo) is a pinned one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::platform {

inline constexpr std::array<char, 8> kSignatureMagic = {'Q', 'R', 'B', 'L', 'S', 'I', 'G', '1'};

struct SignatureTrust {
  // The extended key usage that the maker's signing certificates carry.
  std::string required_eku;
  // SHA-256 of the DER SubjectPublicKeyInfo of each accepted root, 64
  // hexadecimal digits (either letter case).
  std::vector<std::string> pinned_root_keys;
};

// The product's trust: the build's pinned root key and extended key usage. A
// release build without a pinned root key accepts no signature; test builds
// add their test root in the service's main.
SignatureTrust product_signature_trust();

// Checks the signature of the open file `fd` (read from its start; the
// descriptor's offset is not used), streaming the content through the digest. Error texts: "no
// trusted signature (0x800b0100)" (none, or unreadable), "no trusted signature (0x80096010)" (does
// not verify over the content), "no signer", "no enhanced key usage", "signed by someone else (EKUs
// {})", "invalid certificate chain (0x{})", "signature chains to an unexpected root", or "cannot
// read: {}".
std::expected<void, std::string> verify_signature(int fd, const SignatureTrust& trust);

// Opens the file and checks it; "cannot open: {}" when it cannot be opened.
std::expected<void, std::string> verify_file_signature(const std::filesystem::path& path,
                                                       const SignatureTrust& trust);

// The signature block (DER, length and magic) to append to `content`,
// signed by `signer_key_pem` with `signer_cert_pem`, carrying the further
// certificates of `chain_pem` (PEM, any number). Used by the signing tool.
std::expected<std::vector<std::uint8_t>, std::string> signature_block(
    std::span<const std::uint8_t> content, std::string_view signer_key_pem,
    std::string_view signer_cert_pem, std::string_view chain_pem);
// The same over the first `length` bytes of the open file `fd`, read as a
// stream (files of any size).
std::expected<std::vector<std::uint8_t>, std::string> signature_block_of_file(
    int fd, std::uint64_t length, std::string_view signer_key_pem, std::string_view signer_cert_pem,
    std::string_view chain_pem);

}  // namespace quorbel::platform
