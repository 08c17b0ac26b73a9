/*
 * Tests parse_nonce, which takes the nonce out of a JSON answer or says why it can't, and the text
 * made for a failed HTTP status.
 */
#include "quorbel/auth/nonce_fetcher.hpp"

#include <gtest/gtest.h>

namespace quorbel::auth {
namespace {

TEST(ParseNonce, TakesTheNonceMemberAsReceived) {
  // Other members are ignored, and JSON escapes are decoded: the value comes out as the five
  // characters a, quote, b, backslash, c.
  auto nonce = parse_nonce(R"({"expires":5,"nonce":"a\"b\\c"})");
  ASSERT_TRUE(nonce);
  EXPECT_EQ(*nonce, "a\"b\\c");
}

TEST(ParseNonce, RefusalsNameTheFaultNotTheInput) {
  struct Case {
    const char* name;
    // A view with a length lets one row hold a NUL: 18 characters of JSON, the NUL and two braces
    // make 21. A plain C string would end at 18 and parse as a good answer.
    std::string_view body;
    const char* text;
  } cases[] = {
      {"empty", "", "parse error at line 1, column 1"},
      {"html", "<html>", "parse error"},
      {"missing", R"({"other":"x"})", "Nonce: missing member \"nonce\""},
      {"number", R"({"nonce":7})", "Nonce: member \"nonce\" must be a string"},
      {"null", R"({"nonce":null})", "Nonce: member \"nonce\" must be a string"},
      {"array", R"(["nonce"])", "Nonce: expected a JSON object"},
      {"repeated", R"({"nonce":"secret-1","nonce":"secret-2"})", "duplicate member \"nonce\""},
      {"nul_then_more", std::string_view("{\"nonce\":\"secret\"}\0{}", 21), "unexpected NUL byte"},
      {"trailing", R"({"nonce":"secret"} "secret")", "expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nonce = parse_nonce(c.body);
    ASSERT_FALSE(nonce);
    EXPECT_NE(nonce.error().find(c.text), std::string::npos) << nonce.error();
    // Error texts may end up in logs, so the nonce's value must not be repeated in them.
    EXPECT_EQ(nonce.error().find("secret"), std::string::npos) << nonce.error();
  }
}

TEST(HttpStatusErrorText, NamesTheStatusAndTheUrl) {
  EXPECT_EQ(net::http_status_error_text(503, "http://127.0.0.1:9/open/auth/nonce"),
            "HTTP status 503 (server error) for URL http://127.0.0.1:9/open/auth/nonce");
  EXPECT_EQ(net::http_status_error_text(404, "https://a.test/x"),
            "HTTP status 404 (client error) for URL https://a.test/x");
}

}  // namespace
}  // namespace quorbel::auth
