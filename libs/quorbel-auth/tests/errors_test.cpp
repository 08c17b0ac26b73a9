/*
 * Checks the text auth_error_text makes for several kinds of AuthError, and that copies of an
 * error refer to one shared cause.
 */
#include "quorbel/auth/errors.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quorbel::auth {
namespace {

TEST(AuthError, Texts) {
  struct Case {
    AuthError error;
    const char* text;
  };
  const Case cases[] = {
      {InvalidUrl{"/a%zz has an invalid percent-encoding"},
       "invalid URL: /a%zz has an invalid percent-encoding"},
      {InvalidMethod{"get"}, R"(invalid method "get": it must be uppercase)"},
      {InvalidMethod{"a\\b\r"}, R"(invalid method "a\\b\r": it must be uppercase)"},
      {OffApiOrigin{"https://other.example/x", "https://api.example"},
       "https://other.example/x is not on the API origin https://api.example"},
      {NonceFailed{ErrorCause("timed out")}, "fetching a delegation nonce failed: timed out"},
      {SignFailed{ErrorCause("key gone")},
       "the device key failed to sign a delegation token: key gone"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth_error_text(c.error), c.text);
}

TEST(AuthError, CopiesShareTheCause) {
  std::optional<AuthError> first = SignFailed{ErrorCause("pipe closed")};
  const AuthError second = *first;
  const AuthError third = second;
  EXPECT_TRUE(
      std::get<SignFailed>(second).cause.same_as(std::get<SignFailed>(first.value()).cause));
  EXPECT_TRUE(std::get<SignFailed>(third).cause.same_as(std::get<SignFailed>(second).cause));
  // Destroying the error the others were copied from shows that the cause lives as long as any
  // copy does. A copy that only pointed into the first error would fail the text checks below.
  first.reset();
  EXPECT_EQ(auth_error_text(second),
            "the device key failed to sign a delegation token: pipe closed");
  EXPECT_EQ(auth_error_text(third), auth_error_text(second));
  // Two failures with equal texts are still two causes.
  EXPECT_FALSE(std::get<SignFailed>(second).cause.same_as(ErrorCause("pipe closed")));
}

}  // namespace
}  // namespace quorbel::auth
