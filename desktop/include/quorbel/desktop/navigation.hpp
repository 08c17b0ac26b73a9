// What the window may show: its main frame only the app's own pages, frames
// of other origins only those the app's pages need. Addresses for the user's
// browser leave the window for the system's browser. Pure, so that the GTK
// backend only carries the verdicts out.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorbel::desktop {

enum class Verdict {
  Allow,          // the window goes on
  Refuse,         // the window stays where it is
  OpenInBrowser,  // the window stays; the address goes to the system's browser
};

// "about:blank" and "about:srcdoc", the app origin's pages and its blob:
// addresses.
bool is_window_address(std::string_view address);

// An http or https address (scheme case ignored).
bool is_browser_address(std::string_view address);

// Whether `address` lies on `origin` ("scheme://host[:port]"): the host and
// port end where the origin ends.
bool is_on_origin(std::string_view address, std::string_view origin);

// A navigation of any frame, before its request goes out. `frame_origins` are
// the other origins a frame of the app's pages may show. A link the user
// clicked to an http(s) address opens in the browser at once; other http(s)
// loads go on to their answer, where the frame decides.
Verdict navigation_verdict(std::string_view address, bool user_clicked_link,
                           std::span<const std::string> frame_origins);

// A request for a new window: only one the user clicked, to an http(s)
// address, opens (in the browser); no window is made.
Verdict new_window_verdict(std::string_view address, bool user_gesture);

// The answer that a frame would show. The main frame shows only window
// addresses (an http(s) one opens in the browser instead); other frames
// window addresses and `frame_origins`.
Verdict response_verdict(std::string_view address, bool main_frame,
                         std::span<const std::string> frame_origins);

}  // namespace quorbel::desktop
