/*
 * Checks how a request path becomes one embedded file with its key, content type, body and
 * headers. serve_asset drops the query and fragment, decodes percent escapes and looks for a key
 * that exists, with "/index.html" as the last resort; a malformed path is an error before any such
 * fallback. serve_frame_page is the strict counterpart: it answers for one given page and has no
 * fallback. The content type is worked out from the key first and from the bytes when the name
 * does not settle it.
 */
#include "quorbel/config/asset_protocol.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace quorbel::config {
namespace {

TEST(AssetProtocol, ServesTheFirstKeyThatExists) {
  struct Case {
    const char* request;
    // The key that answers, which differs from the request whenever a fallback was used.
    const char* key;
    const char* type;
  };
  // Two traces: "/?next=/admin#top" loses everything from the question mark on, leaving "/", which
  // is answered by "/index.html". In "/_app%2Fimmutable/nodes//10.DbEKl6vL.js" the escape becomes
  // a slash and the doubled slash counts as one, which gives the exact key. Trailing slashes are
  // ignored as well, so "/help//" is answered like "/help".
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
      {"/?next=/admin#top", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      // Client-side routes get the shell page.
      {"/enrollment/login", "/index.html", "text/html"},
      {"/enrollment/login/", "/index.html", "text/html"},
      {"/missions/42/map", "/index.html", "text/html"},
      // Keys are case-sensitive: this falls through to the last fallback.
      {"/Index.html", "/index.html", "text/html"},
      {"/confirmed-logout", "/confirmed-logout.html", "text/html"},
      {"/confirmed-logout.html", "/confirmed-logout.html", "text/html"},
      {"/confirmed-logout?from=x", "/confirmed-logout.html", "text/html"},
      {"/confirmed%2Dlogout", "/confirmed-logout.html", "text/html"},
      {"/help", "/help/index.html", "text/html"},
      {"/help/", "/help/index.html", "text/html"},
      {"/help//", "/help/index.html", "text/html"},
      {"/_app/immutable/nodes/10.DbEKl6vL.js", "/_app/immutable/nodes/10.DbEKl6vL.js",
       "text/javascript"},
      {"/_app/immutable/nodes/10.DbEKl6vL.js?v=2", "/_app/immutable/nodes/10.DbEKl6vL.js",
       "text/javascript"},
      {"/_app%2Fimmutable/nodes//10.DbEKl6vL.js", "/_app/immutable/nodes/10.DbEKl6vL.js",
       "text/javascript"},
      {"/service-worker.js", "/service-worker.js", "text/javascript"},
      // A missing module gets the shell page, whose type a module script refuses.
      {"/_app/immutable/nodes/99.Missing0.js", "/index.html", "text/html"},
      {"/favicon-16x16.png", "/favicon-16x16.png", "image/png"},
      {"/_headers", "/_headers", "text/plain"},
      {"/empty.txt", "/empty.txt", "text/plain"},
      {"/with%20space.txt", "/with space.txt", "text/plain"},
      {"/with space.txt", "/with space.txt", "text/plain"},
  };
  const auto disk = testing::fixture_web_root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto response = serve_asset(embedded_web_files(), c.request);
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->content_type, c.type);
    // Comparing with the file on disk shows that the body is the decoded content and not the
    // stored stream. The at() call throws for a key that the fixture lacks, where operator[] would
    // supply an empty body.
    EXPECT_EQ(response->body, disk.at(c.key));
  }
}

TEST(AssetProtocol, AnswersCarryOnlyThePolicyAndNoCorsHeader) {
  const auto response = serve_asset(embedded_web_files(), "/");
  ASSERT_TRUE(response.has_value());
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // No other origin may read the embedded files; "/_headers" is never applied.
  EXPECT_EQ(response->headers, Headers{});

  // The policy is an optional argument. When given, its text becomes the value of the one header
  // unchanged; when left out, as above, the header list is empty.
  const auto with_policy =
      serve_asset(embedded_web_files(), "/", std::string("default-src 'self'"));
  ASSERT_TRUE(with_policy.has_value());
  EXPECT_EQ(with_policy->headers, (Headers{{"Content-Security-Policy", "default-src 'self'"}}));
}

// A frame's own origin serves its one page and no other file of the table.
TEST(AssetProtocol, AFramePageOriginServesOnlyItsPage) {
  // The arguments are the table, the key of the frame's page, the request and the policy. The
  // query is dropped before the path is compared with the key.
  const auto page = serve_frame_page(embedded_web_files(), "/confirmed-logout.html",
                                     "/confirmed-logout.html?sitekey=x", std::string("p"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/confirmed-logout.html");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", "p"}}));
  // "/confirmed-logout" is refused here although serve_asset would answer it by adding ".html".
  // "/index.html" and "/service-worker.js" do exist in the table and are refused because they are
  // not this frame's page.
  for (const char* other : {"/", "/index.html", "/confirmed-logout", "/service-worker.js",
                            "/missing.html", "/%2e%2e/index.html"})
    EXPECT_FALSE(
        serve_frame_page(embedded_web_files(), "/confirmed-logout.html", other, std::nullopt)
            .has_value())
        << other;
  // A request that matches the page key still fails when the table has no such file; the shell
  // page does not stand in for it.
  EXPECT_FALSE(
      serve_frame_page(embedded_web_files(), "/missing.html", "/missing.html", std::nullopt)
          .has_value());
}

// The table is all that is served, so a path can only ever name a key; paths
// that no well-formed request has are refused rather than guessed at.
TEST(AssetProtocol, RefusesMalformedPaths) {
  // Three groups: "." and ".." as whole segments, control characters such as NUL, newline and DEL,
  // and escapes that are cut short or not hexadecimal. Segments are judged after decoding, so
  // "%2e%2e" is treated like "..". A good start does not help: "/index.html%2" is refused for its
  // last two characters.
  for (const char* request :
       {"/%2e%2e/index.html", "/%2E%2E", "/../index.html", "/help/../index.html", "/./index.html",
        "/help/%2e", "/index.html%00", "/%00", "/a%0ab", "/%7f", "/%", "/%2", "/%zz", "/%g0",
        "/index.html%2", "/\x01"}) {
    SCOPED_TRACE(request);
    const auto response = serve_asset(embedded_web_files(), request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().text, "malformed request path");
  }
  // Dots inside a name are ordinary characters.
  EXPECT_TRUE(serve_asset(embedded_web_files(), "/..index.html").has_value());
}

TEST(AssetProtocol, FailsWhenNotEvenTheShellPageExists) {
  const EmbeddedFile* help = embedded_web_files().find("/help/index.html");
  ASSERT_NE(help, nullptr);
  // A table with this single entry has no "/index.html", so the last fallback finds nothing.
  // "/help" still works because its own index page is there.
  const EmbeddedFile entries[] = {*help};
  const EmbeddedFiles table(entries, {});
  EXPECT_TRUE(serve_asset(table, "/help").has_value());
  const auto response = serve_asset(table, "/elsewhere");
  ASSERT_FALSE(response.has_value());
  // The path itself is well formed, so the error differs from the one for malformed requests.
  EXPECT_EQ(response.error().text, "no embedded file answers the request");
}

TEST(AssetProtocol, ContentTypeComesFromTheNameThenTheContent) {
  const std::vector<std::uint8_t> text = {'a', 'b'};
  // The zero byte and 0xff keep this from passing as text.
  const std::vector<std::uint8_t> binary = {0x89, 'P', 0, 0xff};
  struct Case {
    const char* key;
    const std::vector<std::uint8_t>* body;
    const char* type;
  };
  // The extension is compared without regard to case, unlike the keys themselves, so "/a.CSS" is a
  // style sheet. A known extension wins whatever the bytes are. "/_headers" has no extension and
  // appears twice, as plain text and as octet-stream, to show that the bytes then decide. A
  // leading dot as in "/.hidden" does not make a known extension.
  const Case cases[] = {
      {"/a.mjs", &text, "text/javascript"},
      {"/a.CSS", &text, "text/css"},
      {"/manifest.json", &text, "application/json"},
      {"/logo.svg", &text, "image/svg+xml"},
      {"/fonts/Inter-Bold.woff2", &binary, "font/woff2"},
      {"/fonts/Inter-Bold.ttf", &binary, "font/ttf"},
      {"/_routes.json", &text, "application/json"},
      {"/_headers", &text, "text/plain"},
      {"/_headers", &binary, "application/octet-stream"},
      {"/.hidden", &text, "text/plain"},
      {"/a.unknown", &binary, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_content_type(c.key, *c.body), c.type);
  }
}

}  // namespace
}  // namespace quorbel::config
