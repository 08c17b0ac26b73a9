/*
 * Tests the steps that lead to the text a request signature covers. check_method accepts or
 * refuses the method, content_digest_value turns a SHA-256 hash into a header value, and
 * signature_base joins the covered components into lines. Its result holds the parameters on their
 * own and the full base, whose last line repeats them.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorbel/auth/signing.hpp"
#include "quorbel/base/codec.hpp"

namespace quorbel::auth {
namespace {

TEST(SignatureBase, MethodCheck) {
  // "A" is no standard method, so the check looks at the letters and not at a list of known names.
  for (const char* method : {"GET", "PATCH", "POST", "DELETE", "A"}) {
    EXPECT_TRUE(check_method(method).has_value()) << method;
  }
  struct Case {
    std::string method;
    const char* text;
  };
  // Only the letters A to Z pass, so an empty method, a digit, a hyphen or a space gets the same
  // text as lowercase. Quotes and line feeds are escaped in that text, while the UTF-8 bytes c3 89
  // stay as they are.
  const Case refused[] = {
      {"get", R"(invalid method "get": it must be uppercase)"},
      {"Get", R"(invalid method "Get": it must be uppercase)"},
      {"M-SEARCH", R"(invalid method "M-SEARCH": it must be uppercase)"},
      {"", R"(invalid method "": it must be uppercase)"},
      {"GET ", R"(invalid method "GET ": it must be uppercase)"},
      {"PUT2", R"(invalid method "PUT2": it must be uppercase)"},
      {"GE\"T", R"(invalid method "GE\"T": it must be uppercase)"},
      {"G\nT", R"(invalid method "G\nT": it must be uppercase)"},
      {"G\xc3\x89T", "invalid method \"G\xc3\x89T\": it must be uppercase"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method);
    auto result = check_method(c.method);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<InvalidMethod>(result.error()));
    // The error keeps the method unescaped; escaping happens only when the text is made.
    EXPECT_EQ(std::get<InvalidMethod>(result.error()).method, c.method);
    EXPECT_EQ(auth_error_text(result.error()), c.text);
  }
}

// RFC 9530 section 2 example, and the digest of an empty body.
TEST(SignatureBase, ContentDigest) {
  struct Case {
    std::string body;
    const char* value;
  };
  const Case cases[] = {
      {R"({"hello": "world"})", "sha-256=:X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=:"},
      {"", "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_digest_value(base::sha256(base::as_bytes(c.body))), c.value);
  }
}

TEST(SignatureBase, LinesFollowTheCoveredComponents) {
  const std::string target = "https://api.example.com/api/x?y=1";
  const std::string digest = "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:";
  struct Case {
    const char* name;
    bool body;
    bool authorization;
    std::string base;
    std::string params;
  };
  const std::string head =
      "\"@method\": POST\n"
      "\"@target-uri\": https://api.example.com/api/x?y=1\n";
  const std::string digest_line = "\"content-digest\": " + digest + "\n";
  const std::string auth_line = "\"authorization\": Bearer a.b.c\n";
  // The counter is expected as 0 although the SignatureParams below are given no counter.
  const std::string tail = ";created=1700000000;keyid=\"kid-1\";counter=0";
  // The digest line comes before the authorization line, and the component list has the same
  // order. A verifier rebuilds the lines from that list, so the two must agree.
  const Case cases[] = {
      {"bare", false, false, "", "(\"@method\" \"@target-uri\")" + tail},
      {"authorization", false, true, auth_line,
       "(\"@method\" \"@target-uri\" \"authorization\")" + tail},
      {"body", true, false, digest_line, "(\"@method\" \"@target-uri\" \"content-digest\")" + tail},
      {"both", true, true, digest_line + auth_line,
       "(\"@method\" \"@target-uri\" \"content-digest\" \"authorization\")" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureParams params{"kid-1", 1'700'000'000, std::nullopt};
    if (c.authorization)
      params.authorization = "Bearer a.b.c";
    // An absent digest means no body, and then neither the line nor its name in the list may
    // appear.
    const auto base =
        signature_base("POST", target, c.body ? std::optional(digest) : std::nullopt, params);
    EXPECT_EQ(base.params, c.params);
    EXPECT_EQ(base.base, head + c.base + "\"@signature-params\": " + c.params);
    // One line per component plus the parameters line, with no final line feed.
    const auto lines = std::count(base.base.begin(), base.base.end(), '\n') + 1;
    // The three fixed lines are the method, the target and the parameters; each flag that is true
    // adds one, so "both" gives 5.
    EXPECT_EQ(lines, 3 + c.body + c.authorization);
    EXPECT_NE(base.base.back(), '\n');
  }
}

TEST(SignatureBase, CreatedIsWrittenInFull) {
  // These are the two ends of the 64-bit range. The larger one would change if it passed through a
  // signed integer or a double.
  for (const std::uint64_t created :
       {std::uint64_t{0}, std::uint64_t{18'446'744'073'709'551'615u}}) {
    const auto base = signature_base("GET", "http://localhost/", std::nullopt,
                                     SignatureParams{"k", created, std::nullopt});
    // The semicolon after the number makes the match cover all its digits.
    EXPECT_NE(base.params.find(";created=" + std::to_string(created) + ";"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorbel::auth
