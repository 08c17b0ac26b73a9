#include "quorbel/desktop/navigation.hpp"

#include <gtest/gtest.h>

#include "quorbel/desktop/console_log.hpp"

namespace quorbel::desktop {
namespace {

const std::vector<std::string> kFrames = {"quorbel://botcheck.localhost",
                                          "https://challenges.example"};

TEST(Navigation, TheWindowShowsOnlyTheAppAndHandsOutsideAddressesToTheBrowser) {
  struct Case {
    const char* address;
    bool gesture;
    Verdict navigation;
    Verdict main_frame;
    Verdict frame;
  };
  using enum Verdict;
  const Case cases[] = {
      // The app's pages in the main frame only: in a frame they would act
      // with the app's origin.
      {"quorbel://app.localhost/", false, Allow, Allow, Refuse},
      {"quorbel://app.localhost/join/abc", true, Allow, Allow, Refuse},
      {"quorbel://app.localhost/confirmed-logout", false, Allow, Allow, Refuse},
      // No frame is sent to an empty document: a new one starts on its own.
      {"about:blank", false, Refuse, Refuse, Refuse},
      {"about:srcdoc", false, Refuse, Refuse, Refuse},
      {"ABOUT:BLANK", false, Refuse, Refuse, Refuse},
      // The app's files: saved from the main frame, shown in a frame only.
      {"blob:quorbel://app.localhost/0b5e6c2a-1d7f-4c1e-9a55-7a1d2c3b4e5f", true, Allow, Refuse,
       Allow},
      {"blob:quorbel://app.localhost.evil/0b5e6c2a", true, Refuse, Refuse, Refuse},
      {"blob:https://elsewhere.example/0b5e6c2a", true, Refuse, Refuse, Refuse},
      {"blob:blob:quorbel://app.localhost/x", false, Refuse, Refuse, Refuse},
      // The user's choice of another origin opens in the browser at once; a
      // load without one is refused before it goes out.
      {"https://elsewhere.example/sign-in", true, OpenInBrowser, Refuse, Refuse},
      {"HTTP://elsewhere.example/", false, Refuse, Refuse, Refuse},
      {"https://elsewhere.example/", false, Refuse, Refuse, Refuse},
      // The frames' own origins load in their frames only.
      {"https://challenges.example/frame", false, Allow, Refuse, Allow},
      {"https://challenges.example/frame", true, Allow, Refuse, Allow},
      {"https://challenges.example.evil/", false, Refuse, Refuse, Refuse},
      {"quorbel://botcheck.localhost/bot-check.html", false, Allow, Refuse, Allow},
      // A PDF of the app's shows in a frame, never in place of the app.
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html?file=", false, Allow, Refuse, Allow},
      {"webkit-pdfjs-viewer://elsewhere/", false, Refuse, Refuse, Refuse},
      {"quorbel://app.localhost.evil/", false, Refuse, Refuse, Refuse},
      {"quorbel://other.localhost/", false, Refuse, Refuse, Refuse},
      {"file:///etc/passwd", true, Refuse, Refuse, Refuse},
      {"data:text/html,<p>x</p>", false, Refuse, Refuse, Refuse},
      {"javascript:alert(1)", true, Refuse, Refuse, Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_verdict(c.address, {.user_gesture = c.gesture}, kFrames), c.navigation)
        << c.address;
    EXPECT_EQ(response_verdict(c.address, true, kFrames), c.main_frame) << c.address;
    EXPECT_EQ(response_verdict(c.address, false, kFrames), c.frame) << c.address;
  }
}

// A frame that aims a navigation at the window ("_top", "_parent") moves it
// nowhere of the app's; the user's click there still reaches the browser.
TEST(Navigation, ANavigationAimedAtTheWindowFromAFrameIsRefused) {
  using enum Verdict;
  for (const bool gesture : {false, true}) {
    const NavigationFacts top{.user_gesture = gesture, .targets_top = true};
    EXPECT_EQ(navigation_verdict("quorbel://app.localhost/join/T", top, kFrames), Refuse);
    EXPECT_EQ(navigation_verdict("about:blank", top, kFrames), Refuse);
    EXPECT_EQ(navigation_verdict("quorbel://botcheck.localhost/bot-check.html", top, kFrames),
              Refuse);
    EXPECT_EQ(navigation_verdict("https://elsewhere.example/", top, kFrames),
              gesture ? OpenInBrowser : Refuse);
  }
}

TEST(Navigation, NewWindowsAreNeverMadeOnlyClickedLinksOpenInTheBrowser) {
  EXPECT_EQ(new_window_verdict("https://docs.example/agreement.pdf", true), Verdict::OpenInBrowser);
  EXPECT_EQ(new_window_verdict("https://docs.example/", false), Verdict::Refuse);
  EXPECT_EQ(new_window_verdict("quorbel://app.localhost/", true), Verdict::Refuse);
  EXPECT_EQ(new_window_verdict("file:///tmp/x", true), Verdict::Refuse);
}

TEST(ConsoleLog, ShareLinkTokensAreRedactedInEveryLine) {
  const std::pair<const char*, const char*> cases[] = {
      // WebKit puts the document's address in front of a console line.
      {"quorbel://app.localhost/join/s3cr3t-T0ken:12:7: CONSOLE LOG [join] claimed\n",
       "quorbel://app.localhost/join/[redacted] CONSOLE LOG [join] claimed\n"},
      {"a /join/x?y=1 b /join/z#f", "a /join/[redacted]?y=1 b /join/[redacted]#f"},
      {"\"/join/tok\" '/join/tok2'", "\"/join/[redacted]\" '/join/[redacted]'"},
      {"/join/", "/join/"},
      {"/join//x", "/join//[redacted]"},
      {"/JOIN/T1 /Join/T2", "/JOIN/[redacted] /Join/[redacted]"},
      // Percent-encoded, as a query parameter carries an address.
      {"/login?next=%2Fjoin%2FT3%3Fx%3D1", "/login?next=%2Fjoin%2F[redacted]%3Fx%3D1"},
      {"next=%2fJOIN%2f%2fT4&a=b", "next=%2fJOIN%2f%2f[redacted]&a=b"},
      // Escaped, as a JSON string may carry it.
      {R"({"to":"\/join\/T5\/x"})", R"({"to":"\/join\/[redacted]\/x"})"},
      {"/claim?token=T6&x=1 /c?TOKEN=T7#f", "/claim?token=[redacted]&x=1 /c?TOKEN=[redacted]#f"},
      {"/join?a=1&link_token=T8 /j%3Flink_token%3DT9%26b",
       "/join?a=1&link_token=[redacted] /j%3Flink_token%3D[redacted]%26b"},
      {"?token= &mytoken=x /joined/x /rejoin/y", "?token= &mytoken=x /joined/x /rejoin/y"},
      {"no token here", "no token here"},
  };
  for (const auto& [line, redacted] : cases)
    EXPECT_EQ(redact_share_tokens(line), redacted) << line;
}

}  // namespace
}  // namespace quorbel::desktop
