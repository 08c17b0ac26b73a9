/*
 * Checks hashing, signing, verifying and the parsing of keys and signatures. Digests and DER
 * conversions have fixed expected outputs; keys are freshly generated, so their signatures are
 * checked by verifying them instead. Malformed and pseudo-random bytes also go through both DER
 * parsers.
 */
#include "quorbel/base/crypto.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/base/codec.hpp"
#include "quorbel/testing/hex.hpp"

namespace quorbel::base {
namespace {

using testing::from_hex;
using testing::hex;

// FIPS 180-2 appendix B examples, plus the empty message.
TEST(Sha256, FipsExamples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The third message is 56 bytes long, so the 9 bytes that padding needs at least no longer fit
  // its 64-byte block and a second block follows.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Cut to 16 characters to keep the million-byte message out of the failure output.
    SCOPED_TRACE(c.message.substr(0, 16));
    EXPECT_EQ(hex(sha256(as_bytes(c.message))), c.digest);
    // Fed in uneven pieces, the stream gives the same digest.
    Sha256Stream stream;
    const auto bytes = as_bytes(c.message);
    // Pieces grow as 1, 4, 13, 40, 121 bytes, so they start at 0, 1, 5, 18, 58 and cross block
    // boundaries. `at` has to advance before `piece` grows, and std::min trims the last piece to
    // what is left.
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1)
      stream.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    EXPECT_EQ(hex(stream.finish()), c.digest);
  }
}

// DER drops the leading zero bytes of a number, so the raw form has to put them back. About one
// signature in 256 has such an r, and as many such an s, so 20,000 tries all but surely show both,
// and the loop ends once they have.
TEST(P256, SignaturesWithLeadingZeroHalvesVerify) {
  auto key = P256PrivateKey::generate();
  ASSERT_TRUE(key.has_value());
  bool zero_r = false;
  bool zero_s = false;
  for (int i = 0; i < 20'000 && !(zero_r && zero_s); ++i) {
    const std::string message = "message " + std::to_string(i);
    auto signature = key->sign(as_bytes(message));
    ASSERT_TRUE(signature.has_value());
    const bool r_starts_zero = (*signature)[0] == 0;
    const bool s_starts_zero = (*signature)[32] == 0;
    if (!r_starts_zero && !s_starts_zero)
      continue;
    zero_r = zero_r || r_starts_zero;
    zero_s = zero_s || s_starts_zero;
    EXPECT_TRUE(p256_verify(key->public_point(), as_bytes(message), *signature)) << message;
    // 64 bytes make (64 + 2) / 3 * 4 = 88 characters, so no zero byte was lost.
    EXPECT_EQ(base64_encode(*signature).size(), 88u);
  }
  EXPECT_TRUE(zero_r);
  EXPECT_TRUE(zero_s);
}

// One key signs from several threads at once (one of them reuses the key's
// kept context, the others make their own); every signature verifies.
TEST(P256, OneKeySignsFromManyThreads) {
  auto key = P256PrivateKey::generate();
  ASSERT_TRUE(key.has_value());
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // One list per thread, made before the threads start, so each thread appends to its own without
  // a lock.
  std::vector<std::vector<std::optional<P256Signature>>> results(kThreads);
  {
    // The threads are joined when this block ends, so the results are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is copied because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto signature =
              key->sign(as_bytes("thread " + std::to_string(t) + " " + std::to_string(i)));
          // A failure is stored as an empty entry and asserted on the main thread after the join.
          results[t].push_back(signature ? std::optional(*signature) : std::nullopt);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(results[t][i].has_value());
      EXPECT_TRUE(p256_verify(key->public_point(),
                              as_bytes("thread " + std::to_string(t) + " " + std::to_string(i)),
                              *results[t][i]));
    }
  }
}

TEST(P256, VerifyRefusesWrongInputs) {
  auto key = P256PrivateKey::generate();
  auto other = P256PrivateKey::generate();
  ASSERT_TRUE(key && other);
  const std::string message = "payload";
  auto signature = key->sign(as_bytes(message));
  ASSERT_TRUE(signature.has_value());
  // Shows that the unchanged inputs verify, so each refusal below comes from the one thing
  // changed.
  EXPECT_TRUE(p256_verify(key->public_point(), as_bytes(message), *signature));
  EXPECT_FALSE(p256_verify(key->public_point(), as_bytes(std::string("payloaD")), *signature));
  EXPECT_FALSE(p256_verify(other->public_point(), as_bytes(message), *signature));
  P256Signature flipped = *signature;
  // Byte 63 is the last of s, so s changes by one and r stays as it was.
  flipped[63] ^= 1;
  EXPECT_FALSE(p256_verify(key->public_point(), as_bytes(message), flipped));
  // A point that is not on the curve, and an all-zero signature.
  P256Point bogus{};
  // The lead byte marks a proper uncompressed point, so it is the zero coordinates that cause the
  // refusal.
  bogus[0] = 0x04;
  EXPECT_FALSE(p256_verify(bogus, as_bytes(message), *signature));
  EXPECT_FALSE(p256_verify(key->public_point(), as_bytes(message), P256Signature{}));
}

TEST(P256, SignatureFromDer) {
  const std::string r1 = std::string(62, '0') + "01";
  const std::string s2 = std::string(62, '0') + "02";
  // The first byte has its top bit set, so DER needs a 00 in front to keep the number positive.
  const std::string high = "80" + std::string(62, '1');
  struct Case {
    std::string der;
    std::string raw;  // r||s in hex, or empty for a refusal
  };
  // In the first case 30 06 opens a sequence of 6 bytes, and 02 01 01 and 02 01 02 are the
  // integers 1 and 2. In the second, 02 21 announces an integer of 33 bytes.
  const Case cases[] = {
      // Short halves are left-padded to 32 bytes.
      {"3006020101020102", r1 + s2},
      // A half with its DER sign byte (33 bytes) loses it.
      {"3026022100" + high + "020102", high + s2},
      {"", ""},
      {"300602010102010200", ""},                            // trailing bytes
      {"300602010102", ""},                                  // truncated
      {"3026022101" + std::string(64, '1') + "020102", ""},  // r longer than 32 bytes
      {"04" + std::string(128, '0'), ""},                    // not DER at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.der);
    auto raw = p256_signature_from_der(from_hex(c.der));
    if (c.raw.empty()) {
      EXPECT_FALSE(raw.has_value());
    } else {
      ASSERT_TRUE(raw.has_value());
      EXPECT_EQ(hex(*raw), c.raw);
    }
  }
}

TEST(P256, Pkcs8RefusesGarbage) {
  // The third input is well-formed DER, a sequence holding just the integer 0, but it has no
  // algorithm and no key.
  const std::string inputs[] = {"", "00", "3003020100", std::string(200, 'f')};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    auto key = P256PrivateKey::from_pkcs8_der(from_hex(input));
    ASSERT_FALSE(key.has_value());
    EXPECT_FALSE(key.error().text.empty());
  }
}

// Arbitrary bytes, plain or behind a plausible DER prefix, give errors, never
// a crash (the sanitizer build runs this too).
TEST(P256, ArbitraryInputIsRefusedSafely) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  // The second prefix opens like a signature, a 68-byte sequence starting with a 32-byte integer.
  // The third opens like a PKCS#8 key: a 135-byte sequence, version 0, then a 19-byte sequence.
  const std::vector<std::uint8_t> prefixes[] = {
      {}, {0x30, 0x44, 0x02, 0x20}, {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13}};
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> input = prefixes[i % 3];
    const int length = static_cast<int>(random() % 120);
    for (int j = 0; j < length; ++j)
      input.push_back(static_cast<std::uint8_t>(random()));
    auto signature = p256_signature_from_der(input);
    // Random bytes may happen to form a signature, so success is allowed here and only the size is
    // checked.
    if (signature) {
      EXPECT_EQ(signature->size(), 64u);
    }
    auto key = P256PrivateKey::from_pkcs8_der(input);
    // A complete P-256 key arising by chance is too unlikely to allow for, so each input must be
    // refused.
    EXPECT_FALSE(key.has_value());
  }
}

}  // namespace
}  // namespace quorbel::base
