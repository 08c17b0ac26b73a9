#include "quorbel/desktop/console_log.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quorbel::desktop {
namespace {

// The forms a share-link token takes on its way to the log besides a plain
// address: a fragment, the claim's own body, addresses encoded twice, JSON's
// and HTML's escapes, old query separators.
TEST(ConsoleLog, TokensAreRedactedInEachFormTheyReachTheLogIn) {
  const std::pair<const char*, const char*> cases[] = {
      // A fragment's parameter (the line and column go with it, as for an
      // address).
      {"quorbel://app.localhost/claim#token=T1:3:9: CONSOLE LOG x",
       "quorbel://app.localhost/claim#token=[redacted] CONSOLE LOG x"},
      {"/c#link_token=T2&x=1 /c%23token%3DT3",
       "/c#link_token=[redacted]&x=1 /c%23token%3D[redacted]"},
      // The claim's body, plain, spaced, and as a JSON string inside JSON.
      {R"(body {"link_token":"T4"})", R"(body {"link_token":"[redacted]"})"},
      {R"({"token" : "T5", "x":1})", R"({"token" : "[redacted]", "x":1})"},
      {R"("{\"link_token\":\"T6\"}")", R"("{\"link_token\":\"[redacted]\"}")"},
      {R"({"LINK_TOKEN":"T7"})", R"({"LINK_TOKEN":"[redacted]"})"},
      // Percent-encoded twice (an address inside an address inside a query).
      {"next=%252Fjoin%252FT8%253Fa", "next=%252Fjoin%252F[redacted]%253Fa"},
      {"n=%25252fjoin%25252fT9%2526", "n=%25252fjoin%25252f[redacted]%2526"},
      {"x=%253Ftoken%253DT10%2526y", "x=%253Ftoken%253D[redacted]%2526y"},
      // JSON's unicode escape of the slash.
      {R"({"to":"\u002fjoin\u002fT11\u002fx"})", R"({"to":"\u002fjoin\u002f[redacted]\u002fx"})"},
      {R"("\u002FJoin\u002FT12")", R"("\u002FJoin\u002F[redacted]")"},
      // HTML's escape of the separator, and the old one.
      {"<a href=\"/claim?a=1&amp;token=T13&amp;b=2\">",
       "<a href=\"/claim?a=1&amp;token=[redacted]&amp;b=2\">"},
      {"/claim;token=T14;x /c?a=1;link_token=T15",
       "/claim;token=[redacted];x /c?a=1;link_token=[redacted]"},
      // The name's underscore encoded.
      {"?link%5Ftoken=T16&b /c?link%255ftoken%3DT17",
       "?link%5Ftoken=[redacted]&b /c?link%255ftoken%3D[redacted]"},
      // Nothing else.
      {R"({"tokens":"a","my_token":"b"} #tokenx=c ;x=token)",
       R"({"tokens":"a","my_token":"b"} #tokenx=c ;x=token)"},
      {R"({"token":""} %2525 \u00)", R"({"token":""} %2525 \u00)"},
  };
  for (const auto& [line, redacted] : cases)
    EXPECT_EQ(redact_share_tokens(line), redacted) << line;
}

}  // namespace
}  // namespace quorbel::desktop
