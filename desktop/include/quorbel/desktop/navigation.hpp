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

// What the main frame shows: the app origin's pages, nothing else.
bool is_window_address(std::string_view address);

// A blob: address of the app's origin: a file of the app's (a PDF, a
// screenshot) to save or to show in a frame.
bool is_app_blob_address(std::string_view address);

// The web view's own PDF viewer, which shows a PDF the app puts in a frame.
bool is_pdf_viewer_address(std::string_view address);

// An http or https address (scheme case ignored).
bool is_browser_address(std::string_view address);

// Whether `address` lies on `origin` ("scheme://host[:port]"): the host and
// port end where the origin ends.
bool is_on_origin(std::string_view address, std::string_view origin);

// What the web view tells of a navigation: whether the user started it (a
// click, a key), and whether it aims at the window from inside the page (a
// target "_top" or "_parent"). It does not tell which frame started it.
struct NavigationFacts {
  bool user_gesture = false;
  bool targets_top = false;
};

// A navigation of any frame, before its request goes out. `frame_origins` are
// the other origins a frame of the app's pages may show. An http(s) address
// the user chose opens in the browser at once; one a script, markup or a
// header chose is refused, and no request leaves the window. A navigation
// aimed at the window from inside the page is refused.
Verdict navigation_verdict(std::string_view address, NavigationFacts facts,
                           std::span<const std::string> frame_origins);

// A request for a new window: only one the user clicked, to an http(s)
// address, opens (in the browser); no window is made.
Verdict new_window_verdict(std::string_view address, bool user_gesture);

// The answer that a frame would show. The main frame shows only window
// addresses; other frames the app's blob: files, the PDF viewer and
// `frame_origins`, never a window address.
Verdict response_verdict(std::string_view address, bool main_frame,
                         std::span<const std::string> frame_origins);

}  // namespace quorbel::desktop
