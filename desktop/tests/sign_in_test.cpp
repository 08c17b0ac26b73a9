/*
 * Three table-driven tests pin down the sign-in helpers by plain strings in and out. The first
 * covers which start addresses give a flow, the second which visited addresses count as that
 * flow's return, the third which addresses the window displays and how the app's closing address
 * is built. The state runs through them: start_sign_in decodes it, sign_in_return compares it in
 * decoded form, and sign_in_cancelled encodes it again.
 */
#include "quorbel/desktop/sign_in.hpp"

#include <gtest/gtest.h>

namespace quorbel::desktop {
namespace {

TEST(SignIn, ThePageMayStartOnlyAnHttpsAddressWithAState) {
  struct Case {
    const char* address;
    bool loopback_http;
    const char* state;  // nullptr: refused
  };
  // The expected state is the decoded value: a%2Fb+c becomes "a/b c", as %2F is a slash and a plus
  // stands for a space in a query.
  const Case cases[] = {
      {"https://login.example/authorize?client_id=q&state=s1", false, "s1"},
      {"https://login.example/authorize?state=a%2Fb+c", false, "a/b c"},
      {"HTTPS://login.example/authorize?state=s1", false, "s1"},
      {"https://login.example/authorize?client_id=q", false, nullptr},
      {"https://login.example/authorize?state=", false, nullptr},
      {"https://user:pw@login.example/authorize?state=s1", false, nullptr},
      {"http://login.example/authorize?state=s1", true, nullptr},
      {"http://127.0.0.1:8080/feuer/authorize?state=s1", true, "s1"},
      {"http://localhost:8080/feuer/authorize?state=s1", true, "s1"},
      {"http://[::1]:8080/feuer/authorize?state=s1", true, "s1"},
      {"http://127.0.0.1:8080/feuer/authorize?state=s1", false, nullptr},
      {"quorbel://app.localhost/callback?state=s1", true, nullptr},
      {"javascript:alert(1)//?state=s1", true, nullptr},
      {"file:///etc/passwd?state=s1", true, nullptr},
      {"not a url", true, nullptr},
  };
  for (const Case& c : cases) {
    const auto flow = start_sign_in(c.address, c.loopback_http);
    if (c.state == nullptr) {
      EXPECT_FALSE(flow) << c.address;
      continue;
    }
    // Ends the test on a refusal, because the next line reads through flow and needs a value
    // there.
    ASSERT_TRUE(flow) << c.address << ": " << flow.error();
    EXPECT_EQ(flow->state, c.state) << c.address;
  }
  // This address does carry a state, so only its scheme can be the cause; the two refusals keep
  // separate texts.
  EXPECT_EQ(start_sign_in("ftp://x/?state=s", false).error(),
            "the sign-in address must be an https address");
  EXPECT_EQ(start_sign_in("https://x/", false).error(), "the sign-in address has no state");
}

TEST(SignIn, OnlyTheFlowsOwnReturnEndsTheSignIn) {
  struct Case {
    const char* address;
    const char* query;  // nullptr: not the return, the window goes on
  };
  // An accepted query comes back as written, without the fragment: state=st%2D1 matches st-1 once
  // decoded but is returned still encoded. A repeated state is refused in either order, so neither
  // the first nor the last one wins. A state alone or with an empty code is no answer either.
  const Case cases[] = {
      // The public web site's return and the app's own: whatever the origin.
      {"https://web.example/callback?code=c1&state=st-1", "code=c1&state=st-1"},
      {"quorbel://app.localhost/callback?state=st-1&code=c1", "state=st-1&code=c1"},
      {"http://127.0.0.1:8080/callback?error=access_denied&state=st-1",
       "error=access_denied&state=st-1"},
      {"https://web.example/enrollment/feuer/callback?code=c1&state=st-1", "code=c1&state=st-1"},
      {"https://web.example/callback?code=c1&state=st%2D1", "code=c1&state=st%2D1"},
      {"https://web.example/callback?code=c1&state=st-1#frag", "code=c1&state=st-1"},
      // Not the flow's answer.
      {"https://web.example/callback?code=c1&state=st-2", nullptr},
      {"https://web.example/callback?code=c1&state=st-1x", nullptr},
      {"https://web.example/callback?code=c1&state=xst-1", nullptr},
      {"https://web.example/callback?code=c1&xstate=st-1", nullptr},
      {"https://web.example/callback?code=c1&state=st-2&state=st-1", nullptr},
      {"https://web.example/callback?code=c1&state=st-1&state=st-2", nullptr},
      {"https://web.example/callback?state=st-1", nullptr},
      {"https://web.example/callback?code=&state=st-1", nullptr},
      {"https://web.example/callbacks?code=c1&state=st-1", nullptr},
      {"https://web.example/callback/next?code=c1&state=st-1", nullptr},
      {"https://web.example/login?code=c1&state=st-1", nullptr},
      {"https://web.example/login?next=/callback&code=c1&state=st-1", nullptr},
      {"https://web.example/callback#code=c1&state=st-1", nullptr},
  };
  for (const Case& c : cases) {
    const auto query = sign_in_return(c.address, "st-1");
    if (c.query == nullptr)
      EXPECT_EQ(query, std::nullopt) << c.address;
    else
      EXPECT_EQ(query, std::optional<std::string>(c.query)) << c.address;
  }
  // An empty expected state matches nothing, not even an equally empty one in the address.
  EXPECT_EQ(sign_in_return("https://web.example/callback?code=c1&state=", ""), std::nullopt);
}

TEST(SignIn, TheWindowShowsOutsidePagesAndTheAppCompletesOrCancels) {
  EXPECT_TRUE(sign_in_window_shows("https://login.example/authorize"));
  EXPECT_TRUE(sign_in_window_shows("http://127.0.0.1:8080/feuer/authorize"));
  EXPECT_TRUE(sign_in_window_shows("about:blank"));
  // about:blank above is shown while about:srcdoc is not, so the about scheme alone does not
  // decide.
  for (const char* address : {"quorbel://app.localhost/", "quorbel://botcheck.localhost/x",
                              "file:///etc/passwd", "data:text/html,x", "about:srcdoc"})
    EXPECT_FALSE(sign_in_window_shows(address)) << address;
  EXPECT_EQ(sign_in_completion("code=c1&state=st-1"),
            "quorbel://app.localhost/callback?code=c1&state=st-1");
  // The ampersand has to become %26: left bare, it would end the state at "a/b c" and begin a new
  // parameter named d.
  EXPECT_EQ(sign_in_cancelled("a/b c&d"),
            "quorbel://app.localhost/callback?error=access_denied&state=a%2Fb+c%26d");
}

}  // namespace
}  // namespace quorbel::desktop
