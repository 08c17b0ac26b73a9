#include "quorbel/desktop/navigation.hpp"

#include <algorithm>
#include <cctype>

#include "quorbel/desktop/bridge.hpp"

namespace quorbel::desktop {
namespace {

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

bool on_frame_origin(std::string_view address, std::span<const std::string> frame_origins) {
  return std::any_of(frame_origins.begin(), frame_origins.end(),
                     [&](const std::string& origin) { return is_on_origin(address, origin); });
}

}  // namespace

bool is_window_address(std::string_view address) {
  return is_app_address(address);
}

bool is_app_blob_address(std::string_view address) {
  constexpr std::string_view blob = "blob:";
  return address.starts_with(blob) && is_app_address(address.substr(blob.size()));
}

bool is_pdf_viewer_address(std::string_view address) {
  return address.starts_with("webkit-pdfjs-viewer://pdfjs/");
}

bool is_browser_address(std::string_view address) {
  return starts_with_folded(address, "http://") || starts_with_folded(address, "https://");
}

bool is_on_origin(std::string_view address, std::string_view origin) {
  if (origin.empty() || address.substr(0, origin.size()) != origin)
    return false;
  const std::string_view rest = address.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Verdict navigation_verdict(std::string_view address, NavigationFacts facts,
                           std::span<const std::string> frame_origins) {
  // The app's pages never aim at the window from a frame: a frame that does
  // would steer the window.
  if (facts.targets_top && !is_browser_address(address))
    return Verdict::Refuse;
  // The app's blob: addresses are its files, to save or to show in a frame;
  // where each may show is decided on its answer. No frame is sent to
  // "about:blank" or "about:srcdoc": a new frame starts on an empty document
  // of its own, and the main frame cannot be told from a frame here.
  if (is_window_address(address) || is_app_blob_address(address) || is_pdf_viewer_address(address))
    return Verdict::Allow;
  if (on_frame_origin(address, frame_origins))
    return Verdict::Allow;
  // Decided before any request leaves: the user's own choice goes to the
  // browser, a load by script, markup or header goes nowhere.
  if (is_browser_address(address))
    return facts.user_gesture ? Verdict::OpenInBrowser : Verdict::Refuse;
  return Verdict::Refuse;
}

Verdict new_window_verdict(std::string_view address, bool user_gesture) {
  return user_gesture && is_browser_address(address) ? Verdict::OpenInBrowser : Verdict::Refuse;
}

Verdict response_verdict(std::string_view address, bool main_frame,
                         std::span<const std::string> frame_origins) {
  if (main_frame)
    return is_window_address(address) ? Verdict::Allow : Verdict::Refuse;
  // The app's pages run only as the window's document: in a frame, even of
  // the frames' own origins, one would act with the app's origin.
  if (is_window_address(address))
    return Verdict::Refuse;
  return is_app_blob_address(address) || is_pdf_viewer_address(address) ||
                 on_frame_origin(address, frame_origins)
             ? Verdict::Allow
             : Verdict::Refuse;
}

}  // namespace quorbel::desktop
