/*
 * Table-driven checks of canonical_target_uri, the function that turns a parsed URL into the text
 * a signature covers. Each row goes through target_of, which gives either the canonical text or
 * the error text, so accepted and refused URLs stand side by side in one table. The three tables
 * cover the scheme rule, credentials and the path, and the last test calls check_backend_url
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorbel/auth/signing.hpp"

namespace quorbel::auth {
namespace {

// The result of canonical_target_uri for a URL, or the failure's text.
std::string target_of(const std::string& input) {
  // A URL that does not parse gives a word of its own, so it cannot be mistaken for a refusal by
  // canonical_target_uri.
  auto url = net::Url::parse(input);
  if (!url)
    return "unparsable";
  auto target = canonical_target_uri(*url);
  return target ? *target : auth_error_text(target.error());
}

struct Case {
  const char* url;
  const char* expected;
};

constexpr Case kSchemeCases[] = {
    {"http://localhost/", "http://localhost/"},
    {"http://localhost:8080/x", "http://localhost:8080/x"},
    {"https://localhost/",
     "invalid URL: https://localhost/ must use http, which the backend assumes for its host"},
    {"http://api.localhost/", "http://api.localhost/"},
    {"http://LOCALHOST./",
     "invalid URL: http://localhost./ must use https, which the backend "
     "assumes for its host"},
    {"https://localhost.example/", "https://localhost.example/"},
    {"http://localhost.example/",
     "invalid URL: http://localhost.example/ must use https, which "
     "the backend assumes for its host"},
    {"https://172.15.0.1/", "https://172.15.0.1/"},
    {"https://172.32.0.1/", "https://172.32.0.1/"},
    {"http://172.16.0.1/", "http://172.16.0.1/"},
    {"http://172.31.255.255/", "http://172.31.255.255/"},
    {"https://192.169.0.1/", "https://192.169.0.1/"},
    {"http://192.168.0.1/", "http://192.168.0.1/"},
    {"http://10.255.0.1/", "http://10.255.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"https://0.0.0.0/", "https://0.0.0.0/"},
    {"http://0.0.0.0/",
     "invalid URL: http://0.0.0.0/ must use https, which the backend assumes for its host"},
    {"https://169.254.0.1/", "https://169.254.0.1/"},
    {"https://100.64.0.1/", "https://100.64.0.1/"},
    {"http://[::1]/", "http://[::1]/"},
    {"http://[fd12::1]/", "http://[fd12::1]/"},
    {"http://[fc00::1]:8080/", "http://[fc00::1]:8080/"},
    {"http://[::ffff:10.1.2.3]/", "http://[::ffff:a01:203]/"},
    {"https://[::ffff:8.8.8.8]/", "https://[::ffff:808:808]/"},
    {"https://[fe80::1]/", "https://[fe80::1]/"},
    {"https://[::10.1.2.3]/", "https://[::a01:203]/"},
    {"http://[::1:0:0:1]/",
     "invalid URL: http://[::1:0:0:1]/ must use https, which the backend assumes for its host"},
    {"https://[::1]/",
     "invalid URL: https://[::1]/ must use http, which the backend assumes for its host"},
    {"wss://example.com/",
     "invalid URL: wss://example.com/ must use https, which the backend "
     "assumes for its host"},
    {"file:///etc/passwd", "invalid URL: file:///etc/passwd has no host"},
    {"mailto:a@example.com", "invalid URL: mailto:a@example.com has no host"},
    {"foo://example.com/",
     "invalid URL: foo://example.com/ must use https, which the backend "
     "assumes for its host"},
};

TEST(BackendUrl, SchemeMustMatchTheHost) {
  for (const auto& c : kSchemeCases) {
    // Names the URL in the output, since the rows share one assertion.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(target_of(c.url), c.expected);
  }
}

// The messages quote the URL as serialized again after parsing, so an empty password vanishes from
// the text although it was the reason for the refusal.
constexpr Case kCredentialCases[] = {
    {"https://user@example.com/", "invalid URL: https://user@example.com/ has credentials"},
    {"https://:secret@example.com/", "invalid URL: https://:secret@example.com/ has credentials"},
    {"https://user:pw@example.com/", "invalid URL: https://user:pw@example.com/ has credentials"},
    // An empty password after a colon is still a password, though the text cannot show it.
    {"https://:@example.com/", "invalid URL: https://example.com/ has credentials"},
    {"https://user:@example.com/", "invalid URL: https://user@example.com/ has credentials"},
    // A lone "@" gives neither a user name nor a password.
    {"https://@example.com/", "https://example.com/"},
    // The scheme is checked first.
    {"http://user:pw@example.com/",
     "invalid URL: http://user:pw@example.com/ must use https, "
     "which the backend assumes for its host"},
};

TEST(BackendUrl, CredentialsAreRefused) {
  for (const auto& c : kCredentialCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(target_of(c.url), c.expected);
  }
}

// A path made up of allowed characters is kept as it is, even "%2f" or "(b)". One character that
// needs escaping, such as "|", causes the whole path to be decoded and encoded again: "/a%2Fb|c"
// becomes "/a/b%7Cc" and "/a|(b)" becomes "/a%7C%28b%29". A broken escape is refused in both kinds
// of path. The query is not touched, so "a|b%zz" passes through there.
constexpr Case kPathCases[] = {
    {"https://e.com/a/b%2fc", "https://e.com/a/b%2fc"},
    {"https://e.com/a|b", "https://e.com/a%7Cb"},
    {"https://e.com/a|(b)", "https://e.com/a%7C%28b%29"},
    {"https://e.com/a%2Fb|c", "https://e.com/a/b%7Cc"},
    {"https://e.com/a(b)!*'[]", "https://e.com/a(b)!*'[]"},
    {"https://e.com/%41", "https://e.com/%41"},
    {"https://e.com/%7e|", "https://e.com/~%7C"},
    {"https://e.com/%25|", "https://e.com/%25%7C"},
    {"https://e.com/a%zz", "invalid URL: /a%zz has an invalid percent-encoding"},
    {"https://e.com/a%", "invalid URL: /a% has an invalid percent-encoding"},
    {"https://e.com/a%4", "invalid URL: /a%4 has an invalid percent-encoding"},
    {"https://e.com/x/a%4|", "invalid URL: /x/a%4| has an invalid percent-encoding"},
    {"https://e.com/caf\xC3\xA9 x", "https://e.com/caf%C3%A9%20x"},
    {"https://e.com", "https://e.com/"},
    {"https://e.com/p?q=1#frag", "https://e.com/p?q=1"},
    {"https://e.com/p?", "https://e.com/p?"},
    {"https://e.com/p?a|b%zz#f", "https://e.com/p?a|b%zz"},
    {"https://e.com/p#f", "https://e.com/p"},
    {"https://e.com:443/p", "https://e.com/p"},
    {"https://e.com:8443/p", "https://e.com:8443/p"},
    {"https://B\xC3\xBC"
     "cher.example/",
     "https://xn--bcher-kva.example/"},
};

// Rows without a path or with a bare "?" matter as much as the escapes: the first gains a "/", the
// second keeps its "?", and both forms are part of what is signed.
TEST(TargetUri, PathIsCanonicalQueryKeptFragmentDropped) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(target_of(c.url), c.expected);
  }
}

// The rule can be applied without building a target URI. The host decides here, and port 9000
// makes no difference to which scheme is demanded.
TEST(TargetUri, CheckedUrlPassesTheRuleAlone) {
  auto url = net::Url::parse("http://127.0.0.1:9000/api?x");
  ASSERT_TRUE(url);
  EXPECT_TRUE(check_backend_url(*url));
  auto bad = net::Url::parse("https://127.0.0.1:9000/api");
  ASSERT_TRUE(bad);
  const auto result = check_backend_url(*bad);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<InvalidUrl>(result.error()));
  // The stored reason lacks the "invalid URL: " prefix seen in the tables above, which
  // auth_error_text puts in front.
  EXPECT_EQ(std::get<InvalidUrl>(result.error()).reason,
            "https://127.0.0.1:9000/api must use http, which the backend assumes for its host");
}

}  // namespace
}  // namespace quorbel::auth
