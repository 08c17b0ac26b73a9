/*
 * Checks how the window's allowed origins are read from JSON and how they end up in the content
 * security policies. The origins from read_window_sources are combined with the inline script
 * hashes of an EmbeddedFiles table and with the loopback origins, and the resulting text is
 * compared. Two tests use made-up origins and hashes, so an expected string can be traced by eye.
 * The last starts from the built-in table and takes its expected hash from the openssl tool,
 * outside the code under test. Directive order and spacing are part of what is compared, so
 * rewording a policy means changing the strings here too.
 */
#include "quorbel/config/window_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quorbel/config/app_context.hpp"
#include "test_files.hpp"

namespace quorbel::config {
namespace {

using testing::run_output;

TEST(WindowPolicy, ReadsTheOriginsTheWebBuildNames) {
  auto sources = read_window_sources(
      R"({"connect":["https://api.example","http://127.0.0.1:8080","https://api.example"],)"
      R"("images":["https://tiles.example","https://tiles.example"],)"
      R"("botCheck":"https://challenges.example"})");
  ASSERT_TRUE(sources) << sources.error().text;
  // The repeated api origin is dropped and the first-seen order kept: three entries in, two out.
  // Plain http is accepted here for a loopback address with a port.
  EXPECT_EQ(sources->connect,
            (std::vector<std::string>{"https://api.example", "http://127.0.0.1:8080"}));
  EXPECT_EQ(sources->images, std::vector<std::string>{"https://tiles.example"});
  EXPECT_EQ(sources->bot_check_script_origin, "https://challenges.example");
  // Every key is optional, so an empty object is valid input, while the empty array in the list
  // below is refused.
  EXPECT_TRUE(read_window_sources("{}"));
  // Nothing that a policy would read as another source or directive.
  for (const char* bad :
       {R"({"connect":["https://a.example; script-src *"]})",
        R"({"connect":["https://a.example/path"]})", R"({"connect":["*"]})",
        R"({"connect":["'unsafe-inline'"]})", R"({"connect":["javascript://x"]})",
        R"({"connect":"https://a.example"})", R"({"images":["https://a.example; img-src *"]})",
        R"({"images":"https://a.example"})", R"({"botCheck":"https://A.example"})",
        R"({"botCheck":1})", "[]", "{"})
    EXPECT_FALSE(read_window_sources(bad)) << bad;
}

TEST(WindowPolicy, ThePoliciesNameOnlyTheAppsScriptsAndTheNamedOrigins) {
  constexpr std::string_view page[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  // 'sha256-AAAA' is also in the index page's list, to show that the app policy names a shared
  // hash once.
  constexpr std::string_view frame[] = {"'sha256-CCCC'", "'sha256-AAAA'"};
  constexpr std::string_view maps[] = {"'sha256-DDDD'"};
  const PageScriptHashes pages[] = {
      {"/index.html", page}, {"/bot-check.html", frame}, {"/maps.html", maps}};
  const EmbeddedFiles files({}, {}, pages);
  // The fields are positional: connect origins, the bot check's script origin, image origins. The
  // api origin is left out of the images so that a mix-up of the two lists would show in img-src.
  const WindowSources sources{{"https://api.example", "https://tiles.example"},
                              "https://challenges.example",
                              {"https://tiles.example"}};
  const std::vector<std::string> loopback = {"http://127.0.0.1:*"};
  // Hashes are gathered in page order without repeats: AAAA and BBBB from the index, CCCC from the
  // bot check (its AAAA is already there), then DDDD from the maps page. Image origins go to
  // img-src and media-src, and loopback follows the named origins in those two and in connect-src.
  // The bot check's origin is absent, because that script belongs to the frame's own policy.
  EXPECT_EQ(app_window_policy(files, sources, loopback),
            "default-src 'none'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC' "
            "'sha256-DDDD'; worker-src 'self'; connect-src 'self' data: blob: https://api.example "
            "https://tiles.example http://127.0.0.1:*; img-src 'self' data: blob: "
            "https://tiles.example http://127.0.0.1:*; media-src 'self' data: blob: "
            "https://tiles.example http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; font-src "
            "'self' data:; "
            "frame-src blob: quorbel://botcheck.localhost quorbel://maps.localhost; "
            "manifest-src 'self'; form-action 'self'; object-src 'none'; base-uri 'self'");
  // The frame gets its own page's hashes in their own order, CCCC before AAAA, and no 'self', so
  // the app's files are not a script source there.
  EXPECT_EQ(bot_check_frame_policy(files, sources),
            "default-src 'none'; script-src 'sha256-CCCC' 'sha256-AAAA' "
            "https://challenges.example; frame-src https://challenges.example; connect-src "
            "https://challenges.example; style-src 'unsafe-inline'; img-src data:; base-uri "
            "'none'");
  // The maps frame: its own script and the web map API's hosts, nothing of
  // the app's settings (the backend is not among them).
  const std::string framed = maps_frame_policy(files, loopback);
  // Only the start is compared exactly; the loops below look for single parts of the rest, so the
  // full host list can change without touching this test.
  EXPECT_TRUE(
      framed.starts_with("default-src 'none'; script-src 'sha256-DDDD' 'unsafe-eval' blob: "
                         "https://*.googleapis.com"))
      << framed;
  for (const char* part :
       {"connect-src data: blob: https://*.googleapis.com", "font-src https://fonts.gstatic.com",
        "worker-src blob:", "base-uri 'none'", "http://127.0.0.1:*"})
    EXPECT_NE(framed.find(part), std::string::npos) << part;
  // The quotes belong to the search text: 'self' is looked for as the policy keyword, not as a
  // chance run of letters.
  for (const char* absent : {"'sha256-AAAA'", "'sha256-CCCC'", "https://api.example", "'self'"})
    EXPECT_EQ(framed.find(absent), std::string::npos) << absent;
}

// The built table's pages: the fixture shell page's one inline script, by
// the hash openssl gives its text.
TEST(WindowPolicy, TheShellPagesInlineScriptIsAllowedByItsHash) {
  const auto html = testing::read_bytes(testing::fixtures() / "web-root" / "index.html");
  const std::string text(html.begin(), html.end());
  // The search for '>' begins at the tag's name, so attributes on the script tag are skipped. The
  // body must be taken exactly, line breaks and spaces included, since a browser hashes the text
  // between the tags as it stands.
  const std::size_t open = text.find('>', text.find("<script")) + 1;
  const std::string body = text.substr(open, text.find("</script>") - open);
  const auto file = std::filesystem::path(::testing::TempDir()) / "inline-script.js";
  // The unnamed stream closes at the end of this statement, so the file is complete before openssl
  // reads it. Binary mode keeps the line endings as they are.
  std::ofstream(file, std::ios::binary) << body;
  std::string digest = run_output(std::string(QUORBEL_OPENSSL_TOOL) + " dgst -sha256 -binary '" +
                                  file.string() + "' | base64");
  // base64 ends its output with a line break, which would otherwise land inside the quoted hash.
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r'))
    digest.pop_back();
  const auto context = generate_context(embedded_web_files());
  ASSERT_TRUE(context);
  // No extra origins are configured here, so connect-src, img-src and media-src end at blob:.
  EXPECT_EQ(*context->app_config.security.content_security_policy,
            "default-src 'none'; script-src 'self' 'sha256-" + digest +
                "'; worker-src 'self'; connect-src 'self' data: blob:; img-src 'self' data: "
                "blob:; media-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src "
                "'self' data:; frame-src blob: quorbel://botcheck.localhost "
                "quorbel://maps.localhost; manifest-src 'self'; form-action 'self'; object-src "
                "'none'; base-uri 'self'");
  EXPECT_EQ(
      context->app_config.security.frame_origins,
      (std::vector<std::string>{std::string(kBotCheckFrameOrigin), std::string(kMapsFrameOrigin)}));
}

}  // namespace
}  // namespace quorbel::config
