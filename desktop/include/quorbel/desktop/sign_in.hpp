// The outside sign-in in a window of its own: which address the page may
// open there, which pages that window may show, and the return address that
// ends it. Pure, so that the GTK backend only carries the verdicts out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::desktop {

// One sign-in underway: the address it starts at and its `state`.
struct SignInFlow {
  std::string address;
  std::string state;
};

// The page's request to sign in at `address`: an https address (http only to
// a loopback host where `loopback_http`, in test builds) whose query carries
// a `state`. Fails with the text the page is answered.
std::expected<SignInFlow, std::string> start_sign_in(std::string_view address, bool loopback_http);

// The query of a navigation that returns from the sign-in: a path ending in
// "/callback" whose query has the flow's `state` and a `code` or an `error`,
// on any origin or scheme (the backend chooses where it returns). nullopt
// for any other address.
std::optional<std::string> sign_in_return(std::string_view address, std::string_view state);

// Whether the sign-in window may show `address`: http(s) pages and
// "about:blank", never the app's own pages.
bool sign_in_window_shows(std::string_view address);

// The app's page that completes the sign-in with the return's `query`; the
// page that shows a sign-in the user ended by closing its window.
std::string sign_in_completion(std::string_view query);
std::string sign_in_cancelled(std::string_view state);

}  // namespace quorbel::desktop
