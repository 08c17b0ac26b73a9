/*
 * Pins down what Url::parse makes of text: the parts and serialization of a URL it accepts, or the
 * UrlError for one it refuses. Most tests walk a table of inputs with SCOPED_TRACE naming the row,
 * and a failed ASSERT ends the test there, so later rows go unchecked until it passes. The
 * robustness tests instead feed random and very long input, mostly asking only that the call
 * returns and that an accepted URL serializes to printable ASCII. The last test covers the coarser
 * failure wording.
 */
#include "quorbel/net/url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorbel::net {
namespace {

TEST(Url, ComponentsOfAFullUrl) {
  // The outer spaces and newline are stripped, and scheme and host are lower-cased. In the path
  // "." vanishes and ".." removes "b", so /a/./b/../c becomes /a/c. Port 8443 stays because it is
  // not the https default.
  auto url = Url::parse("  HTTPS://u:p@Example.COM:8443/a/./b/../c?q=1#f\n");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://u:p@example.com:8443/a/c?q=1#f");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->hostname(), "example.com");
  ASSERT_TRUE(url->host());
  EXPECT_EQ(url->host()->type, HostType::Domain);
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->port_or_default(), 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->search(), "?q=1");
  EXPECT_EQ(url->hash(), "#f");
  EXPECT_TRUE(url->special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->origin(), "https://example.com:8443");
}

TEST(Url, DefaultPortsAndEmptyParts) {
  auto url = Url::parse("https://h:443/?#");
  ASSERT_TRUE(url);
  // Port 443 is the https default and is dropped, while the bare "?" and "#" stay in the text.
  EXPECT_EQ(url->href(), "https://h/?#");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->port_or_default(), 443);
  // An empty query is present but empty, unlike the nullopt of a URL without "?" below; search()
  // gives "" here all the same.
  EXPECT_EQ(url->query(), "");
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->fragment(), "");
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->origin(), "https://h");

  // foo is not a special scheme: it has no default port, so 0 stands in, its origin is "null", and
  // its host is kept as opaque text.
  auto other = Url::parse("foo://h/x");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->port_or_default(), 0);
  EXPECT_EQ(other->origin(), "null");
  EXPECT_EQ(other->host()->type, HostType::Opaque);
  EXPECT_EQ(other->query(), std::nullopt);
}

TEST(Url, JoinsABaseWithARelativeReference) {
  auto origin = Url::parse("https://api.example.com:8443");
  ASSERT_TRUE(origin);
  auto nonce = Url::parse("/open/auth/nonce", &*origin);
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->href(), "https://api.example.com:8443/open/auth/nonce");

  auto base = Url::parse("http://h/a/b/c?q#f");
  ASSERT_TRUE(base);
  // Against /a/b/c, "d" replaces the last segment and "?x" only the query. An empty reference
  // keeps the query but loses the fragment. A backslash counts as a slash under http, extra ".."
  // stop at the root, and "https:x" has another scheme, so the base is ignored and x becomes the
  // host.
  constexpr std::pair<const char*, const char*> kCases[] = {
      {"d", "http://h/a/b/d"},      {"../d", "http://h/a/d"},        {"?x", "http://h/a/b/c?x"},
      {"#x", "http://h/a/b/c?q#x"}, {"", "http://h/a/b/c?q"},        {"//o/p", "http://o/p"},
      {"\\d", "http://h/d"},        {"../../../../d", "http://h/d"}, {"https:x", "https://x/"},
  };
  for (const auto& [input, expected] : kCases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input, &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), expected);
  }
  EXPECT_EQ(Url::parse("x").error(), UrlError::MissingSchemeNonRelativeUrl);
}

TEST(Url, HostKinds) {
  auto v4 = Url::parse("http://0x7f.1/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host()->type, HostType::Ipv4);
  // The last part fills all the bytes left over: 0x7f is the top byte and 1 the lower 24 bits,
  // giving 127.0.0.1.
  EXPECT_EQ(v4->host()->ipv4, 0x7F000001u);
  EXPECT_EQ(v4->hostname(), "127.0.0.1");

  auto v6 = Url::parse("http://[0:0::ffff:1.2.3.4]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host()->type, HostType::Ipv6);
  EXPECT_EQ(v6->hostname(), "[::ffff:102:304]");
  // The dotted tail fills two pieces, 1.2 as 0x0102 and 3.4 as 0x0304, which puts ffff in piece 5.
  EXPECT_EQ(v6->host()->ipv6[5], 0xFFFF);
  EXPECT_EQ(v6->host()->ipv6[7], 0x0304);

  auto file = Url::parse("file://localhost/C|/x");
  ASSERT_TRUE(file);
  // For file URLs localhost becomes the empty host, and the drive letter's "|" is rewritten to
  // ":".
  EXPECT_EQ(file->href(), "file:///C:/x");
  // An empty host is still a host, unlike the mailto URL below, which has none.
  EXPECT_EQ(file->host()->type, HostType::Empty);

  // The literal is split because a hex escape takes in every hex digit after it, and the "c" and
  // "d" that follow would be swallowed. The second escaped group is the ideographic full stop,
  // which maps to ".".
  auto idn = Url::parse(
      "http://B\xC3\xBC"
      "cher\xE3\x80\x82"
      "de/");
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->hostname(), "xn--bcher-kva.de");

  auto opaque = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->host());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
}

// Where libidn2 alone would differ from UTS 46 as the URL Standard runs it.
TEST(Url, InternationalHostsFollowUts46) {
  constexpr std::pair<const char*, const char*> kCases[] = {
      {"http://\xE2\x98\x83.net/", "xn--n3h.net"},     // a symbol IDNA2008 refuses
      {"http://\xF0\x9F\x92\xA9.la/", "xn--ls8h.la"},  // an emoji
      {"http://\xC2\xBD.com/", "xn--12-c6t.com"},      // a fraction mapped around U+2044
      {"http://-\xC3\xA4-/", "xn-----via"},            // hyphens are not checked
      {"http://\xC3\xA4--b/", "xn----b-pla"},          // nor "--" in the third place
      {"http://\xC3\xA4\xEF\xBC\x81/", "xn--!-zfa"},   // fullwidth "!" maps to ASCII
      {"http://XN--ZZ/", "xn--zz"},                    // ASCII is only lower-cased
      {"http://a\xE1\xA0\x8E"
       "b/",
       "ab"},                                      // an ignored code point
      {"http://Fa\xC3\x9F.de/", "xn--fa-hia.de"},  // non-transitional
  };
  for (const auto& [input, host] : kCases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << url_error_text(url.error());
    EXPECT_EQ(url->hostname(), host);
  }
  // xn--zz is accepted above as a host of plain ASCII, but beside a Unicode label the whole host
  // goes through the conversion and its Punycode is checked. The four causes differ yet share one
  // error.
  constexpr const char* kRefused[] = {
      "http://\xC3\xA4.xn--zz/",           // invalid Punycode beside a Unicode label
      "http://\xD8\xA7\xD9\xA1\xDB\xB1/",  // Arabic and European digits mixed
      "http://\xE2\x98\x83\xD8\xA7/",      // a right-to-left label must start so
      "http://\xE1\xA0\x8E\xCC\x80/",      // a mark left leading once U+180E is gone
  };
  for (const char* input : kRefused) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), UrlError::DomainToAscii);
  }
}

TEST(Url, RecordsAnEmptyPasswordGivenAfterAColon) {
  // The last "@" ends the credentials, so in a@b:c@h the user is a@b and the password c. What
  // counts is the colon, not whether anything follows it.
  constexpr std::pair<const char*, bool> kCases[] = {
      {"http://:@h/", true}, {"http://u:@h/", true}, {"http://u@h/", false},
      {"http://@h/", false}, {"http://h/", false},   {"http://a@b:c@h/", true},
  };
  for (const auto& [input, given] : kCases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->password_given(), given);
  }
  auto base = Url::parse("http://:@h/a");
  ASSERT_TRUE(base);
  // The serialization drops empty credentials, so password_given() cannot be recovered from
  // href(); the flag has to travel with the Url itself, also from a base to a relative reference.
  EXPECT_EQ(base->href(), "http://h/a");
  auto relative = Url::parse("b", &*base);
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->password_given());
}

TEST(Url, FailuresCarryTheStandardsNames) {
  // Some rows sit right at a limit. In 1.2.65536 the last part has 16 bits, so 65535 is the
  // largest value. Seven IPv6 pieces leave room for one more, but a dotted tail needs two. In
  // a%25b the escape decodes to "%", which a domain may not hold. In 1.0x.z.4 the numeric last
  // part makes the host an IPv4 address, so z is an error and not a name.
  constexpr std::pair<const char*, UrlError> kCases[] = {
      {"http://h:65536/", UrlError::PortOutOfRange},
      {"http://h:8x/", UrlError::PortInvalid},
      {"http:///", UrlError::HostMissing},
      {"http://u@/", UrlError::HostMissing},
      {"http://a b/", UrlError::DomainInvalidCodePoint},
      {"http://a%25b/", UrlError::DomainInvalidCodePoint},
      {"foo://a b/", UrlError::HostInvalidCodePoint},
      {"http://\xE2\x98\x83.xn--zz/", UrlError::DomainToAscii},
      {"http://\xEF\xBF\xBD/", UrlError::DomainToAscii},
      {"http://1.2.3.4.5/", UrlError::Ipv4TooManyParts},
      {"http://1.0x.z.4/", UrlError::Ipv4NonNumericPart},
      {"http://256.1.1.1/", UrlError::Ipv4OutOfRangePart},
      {"http://1.2.65536/", UrlError::Ipv4OutOfRangePart},
      {"http://[::1/", UrlError::Ipv6Unclosed},
      {"http://[:1]/", UrlError::Ipv6InvalidCompression},
      {"http://[1:2:3:4:5:6:7:8:9]/", UrlError::Ipv6TooManyPieces},
      {"http://[1::2::3]/", UrlError::Ipv6MultipleCompression},
      {"http://[g::]/", UrlError::Ipv6InvalidCodePoint},
      {"http://[1:2]/", UrlError::Ipv6TooFewPieces},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", UrlError::Ipv4InIpv6TooManyPieces},
      {"http://[::01.2.3.4]/", UrlError::Ipv4InIpv6InvalidCodePoint},
      {"http://[::1.2.3.256]/", UrlError::Ipv4InIpv6OutOfRangePart},
      {"http://[::1.2.3]/", UrlError::Ipv4InIpv6TooFewParts},
  };
  for (const auto& [input, error] : kCases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), error) << url_error_text(url.error());
  }
  EXPECT_EQ(url_error_text(UrlError::MissingSchemeNonRelativeUrl),
            "missing-scheme-non-relative-URL");
  EXPECT_EQ(url_error_text(UrlError::DomainToAscii), "domain-to-ASCII");
  EXPECT_EQ(url_error_text(UrlError::Ipv4TooManyParts), "IPv4-too-many-parts");
  EXPECT_EQ(url_error_text(UrlError::Ipv6InvalidCodePoint), "IPv6-invalid-code-point");
}

// A parsed URL's text is printable ASCII (spaces only in opaque paths), whatever came in.
void expect_clean(const std::expected<Url, UrlError>& url) {
  // A refusal is a fine outcome here; only accepted URLs are checked.
  if (!url)
    return;
  for (const char c : url->href()) {
    // Without the cast, a byte of 0x80 or more would print as a negative number where char is
    // signed.
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << int(b) << " in " << url->href();
  }
}

TEST(UrlRobustness, GarbageGivesAValue) {
  static constexpr const char* kPieces[] = {"http:", "https://",     "file:",    "foo:", "//",
                                            "/",     "\\",           "@",        ":",    "[",
                                            "]",     "::",           ".",        "..",   "%2e",
                                            "%",     "%zz",          "?",        "#",    "\t",
                                            " ",     "0x",           "1",        "255",  "\xC3",
                                            "\xA9",  "\xE2\x98\x83", "\xF0\x9F", "\xFF", "xn--",
                                            "-",     "\xE3\x80\x82", "a",        "Z",    "\x7F",
                                            "|",     "C:",           "\xCC\x81"};
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(20261215);
  auto base = Url::parse("http://u:p@h:81/a/b?q#f");
  ASSERT_TRUE(base);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
      // About one step in five adds a raw byte; the others add a piece that means something to the
      // reader, so input gets past the first checks more often. A count of 0 leaves the input
      // empty.
      if (random() % 5 == 0)
        input.push_back(static_cast<char>(random() % 256));
      else
        input += kPieces[random() % std::size(kPieces)];
    }
    SCOPED_TRACE(input);
    expect_clean(Url::parse(input));
    // The same input is read again with a base, which lets text without a scheme get as far as the
    // path, query and host steps.
    expect_clean(Url::parse(input, &*base));
  }
}

TEST(UrlRobustness, LongAndDeepInputs) {
  std::string dots;
  for (int i = 0; i < 100000; ++i)
    dots += "../";
  // Every "../" meets a path already at its root, so there is nothing to remove and only x is
  // left.
  auto up = Url::parse("http://h/" + dots + "x");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->pathname(), "/x");

  std::string segments;
  for (int i = 0; i < 100000; ++i)
    segments += "a/%2e%2E/b/";
  auto down = Url::parse("http://h/" + segments);
  ASSERT_TRUE(down);
  // "%2e%2E" counts as "..", so each round removes its own "a" and leaves "b/": two characters
  // times 100000, plus the leading slash.
  EXPECT_EQ(down->pathname().size(), 2u * 100000 + 1);

  // A label of 2^20 letters is accepted, so DNS length limits are not applied here.
  EXPECT_TRUE(Url::parse("http://" + std::string(1 << 20, 'a') + "/"));
  // Leading zeros do not count towards the range: this port is 1, however many digits it has. The
  // row of nines below must be refused without its value overflowing on the way.
  EXPECT_TRUE(Url::parse("http://h:" + std::string(100000, '0') + "1/"));
  EXPECT_EQ(Url::parse("http://h:" + std::string(100000, '9') + "/").error(),
            UrlError::PortOutOfRange);
  std::string umlauts;
  for (int i = 0; i < 50000; ++i)
    umlauts += "\xC3\xA4";
  // From here on the outcome is left open: either an error or a printable URL passes.
  expect_clean(Url::parse("http://" + umlauts + "/"));
  std::string labels;
  for (int i = 0; i < 20000; ++i)
    labels += "\xC3\xA4.";
  expect_clean(Url::parse("http://" + labels + "/"));
  expect_clean(Url::parse("http://" + std::string(100000, '@') + "h/"));
  expect_clean(Url::parse("http://[" + std::string(100000, ':') + "]/"));
  expect_clean(Url::parse(std::string(100000, '\xFF')));
  // The explicit length 11 keeps the NUL and the x after it; without it the string would end at
  // the NUL.
  expect_clean(Url::parse(std::string("http://h/\0x", 11)));
}

}  // namespace
}  // namespace quorbel::net

namespace quorbel::net {
namespace {

TEST(UrlFailureReason, TheCommandsTexts) {
  // These texts are coarser than url_error_text(): a port out of range and one that is not a
  // number share "invalid port number", and the IPv4 and IPv6 rows name only the address family.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/tenant", "relative URL without a base"}, {"https://", "empty host"},
      {"https://a:99999/", "invalid port number"},    {"https://a:x/", "invalid port number"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"}, {"https://[::1/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
  };
  for (const auto& [input, reason] : cases) {
    auto url = Url::parse(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url_failure_reason(url.error()), reason) << input;
  }
}

}  // namespace
}  // namespace quorbel::net
