// P-256 ECDSA and SHA-256 on OpenSSL 3 (EVP only).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorbel::base {

using Sha256Digest = std::array<std::uint8_t, 32>;
// Uncompressed SEC1 point: 0x04, X (32 bytes), Y (32 bytes).
using P256Point = std::array<std::uint8_t, 65>;
// r followed by s, each 32 bytes big-endian (RFC 7518 section 3.4).
using P256Signature = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// SHA-256 over data fed piece by piece, for content too large to hold.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the stream is spent afterwards.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A text failure of the crypto layer (OpenSSL's own message appended).
struct CryptoError {
  std::string text;
};

// A P-256 private key held in memory. Move-only; the key is freed with it.
class P256PrivateKey {
 public:
  // A fresh key from the operating system's random source.
  static std::expected<P256PrivateKey, CryptoError> generate();
  // PKCS#8 DER (PrivateKeyInfo); refuses any key that is not P-256.
  static std::expected<P256PrivateKey, CryptoError> from_pkcs8_der(
      std::span<const std::uint8_t> der);

  P256PrivateKey(P256PrivateKey&&) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
  ~P256PrivateKey();

  std::expected<std::vector<std::uint8_t>, CryptoError> to_pkcs8_der() const;
  const P256Point& public_point() const { return point_; }
  // ECDSA over SHA-256 of `message`. Thread-safe for one key.
  std::expected<P256Signature, CryptoError> sign(std::span<const std::uint8_t> message) const;
  // ECDSA of a digest computed by the caller.
  std::expected<P256Signature, CryptoError> sign_digest(const Sha256Digest& digest) const;

 private:
  struct Impl;
  explicit P256PrivateKey(std::unique_ptr<Impl> impl, const P256Point& point);
  std::unique_ptr<Impl> impl_;
  P256Point point_{};
};

// Verifies an r||s signature over SHA-256 of `message` under `point`.
bool p256_verify(const P256Point& point, std::span<const std::uint8_t> message,
                 const P256Signature& signature);

// Converts a DER ECDSA-Sig-Value into r||s (halves left-padded to 32 bytes).
std::expected<P256Signature, CryptoError> p256_signature_from_der(
    std::span<const std::uint8_t> der);

}  // namespace quorbel::base
