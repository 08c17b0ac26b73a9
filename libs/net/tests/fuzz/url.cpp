// The URL reader on any text, alone or against a base (the text before the
// first NUL byte): a URL read is read again from its serialization as the
// same URL, its parts are pieces of that serialization, and a special URL
// always has a host.
#include "quorbel/net/url.hpp"

#include <string>

#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::net::Url;
using quorbel::testing::fuzz_check;

void check_url(const Url& url) {
  const std::string& href = url.href();
  const auto again = Url::parse(href);
  fuzz_check(again.has_value(), "a serialization does not read back");
  fuzz_check(again->href() == href, "a serialization reads back as another URL");
  fuzz_check(again->origin() == url.origin(), "a serialization reads back with another origin");
  fuzz_check(href.starts_with(std::string(url.scheme()) + ":"), "the scheme does not lead");
  fuzz_check(href.find(url.pathname()) != std::string::npos,
             "the path is not in the serialization");
  fuzz_check(url.search().empty() || href.find(url.search()) != std::string::npos,
             "the query is not in the serialization");
  fuzz_check(!url.special() || url.scheme() == "file" || url.host().has_value(),
             "a special URL without a host");
  fuzz_check(href.find_first_of(std::string_view("\0\t\n\r", 4)) == std::string::npos,
             "a serialization with a control character the reader strips");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorbel::testing::fuzz_text(data, size);
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    if (const auto url = Url::parse(text))
      check_url(*url);
    return 0;
  }
  const auto base = Url::parse(text.substr(0, nul));
  if (!base)
    return 0;
  check_url(*base);
  if (const auto url = Url::parse(text.substr(nul + 1), &*base))
    check_url(*url);
  return 0;
}
