#include "quorbel/auth/jwk.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/testing/hex.hpp"

namespace quorbel::auth {
namespace {

using namespace quorbel::base;
using quorbel::testing::hex;

// Generates keys until one's coordinate at `offset` of the point starts with a
// zero byte (about one in 256; bounded so a broken generator cannot hang).
base::P256PrivateKey key_with_zero_byte_at(std::size_t offset) {
  for (int i = 0; i < 20'000; ++i) {
    auto key = base::P256PrivateKey::generate();
    if (key && key->public_point()[offset] == 0)
      return std::move(*key);
  }
  ADD_FAILURE() << "no key with a leading zero byte found";
  return std::move(*base::P256PrivateKey::generate());
}

TEST(P256, LeadingZeroCoordinatesRoundTrip) {
  for (const std::size_t offset : {std::size_t{1}, std::size_t{33}}) {
    SCOPED_TRACE(offset == 1 ? "x" : "y");
    const base::P256PrivateKey key = key_with_zero_byte_at(offset);
    const base::P256Point& point = key.public_point();
    const PublicJwk jwk = public_jwk_from_point(point);
    ASSERT_EQ(jwk.x.size(), 43u);
    ASSERT_EQ(jwk.y.size(), 43u);
    const std::string& coordinate = offset == 1 ? jwk.x : jwk.y;
    const auto decoded = base::base64url_decode(coordinate);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(hex(*decoded), hex(std::span(point).subspan(offset, 32)));

    // A writer that stripped the zero byte would give another thumbprint.
    PublicJwk stripped = jwk;
    const std::string short_coordinate =
        base::base64url_encode(std::span(point).subspan(offset + 1, 31));
    (offset == 1 ? stripped.x : stripped.y) = short_coordinate;
    EXPECT_NE(jwk_thumbprint(stripped), jwk_thumbprint(jwk));
    EXPECT_EQ(jwk_thumbprint(jwk).size(), 43u);

    const std::string message = "leading zero";
    auto signature = key.sign(base::as_bytes(message));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(base::p256_verify(point, base::as_bytes(message), *signature));

    // The key survives PKCS#8 with the same point.
    auto der = key.to_pkcs8_der();
    ASSERT_TRUE(der.has_value());
    auto reloaded = base::P256PrivateKey::from_pkcs8_der(*der);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->public_point(), point);
  }
}

}  // namespace
}  // namespace quorbel::auth
