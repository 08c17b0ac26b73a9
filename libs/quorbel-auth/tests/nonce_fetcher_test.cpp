#include "quorbel/auth/nonce_fetcher.hpp"

#include <gtest/gtest.h>

namespace quorbel::auth {
namespace {

TEST(ParseNonce, TakesTheNonceMemberAsReceived) {
  auto nonce = parse_nonce(R"({"expires":5,"nonce":"a\"b\\c"})");
  ASSERT_TRUE(nonce);
  EXPECT_EQ(*nonce, "a\"b\\c");
}

TEST(ParseNonce, RefusalsCarryTheJsonReadersText) {
  struct Case {
    const char* body;
    const char* text_part;
  } cases[] = {
      {"", "parse error"},
      {"<html>", "parse error"},
      {R"({"other":"x"})", "'nonce' not found"},
      {R"({"nonce":7})", "type must be string"},
      {R"({"nonce":null})", "type must be string"},
      {R"(["nonce"])", "cannot use at() with array"},
  };
  for (const auto& c : cases) {
    auto nonce = parse_nonce(c.body);
    ASSERT_FALSE(nonce) << c.body;
    EXPECT_NE(nonce.error().find(c.text_part), std::string::npos) << nonce.error();
  }
}

TEST(HttpStatusErrorText, NamesTheStatusAndTheUrl) {
  EXPECT_EQ(http_status_error_text(503, "http://127.0.0.1:9/open/auth/nonce"),
            "HTTP status 503 (server error) for URL http://127.0.0.1:9/open/auth/nonce");
  EXPECT_EQ(http_status_error_text(404, "https://a.test/x"),
            "HTTP status 404 (client error) for URL https://a.test/x");
}

}  // namespace
}  // namespace quorbel::auth
