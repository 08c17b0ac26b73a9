/*
 * Fetches the one-use text that a delegation must carry. create resolves the nonce path against
 * the origin once; fetch_nonce then performs a GET through the blocking pool and hands the body to
 * parse_nonce, with failures at each stage returned as plain text.
 */
#include "quorbel/auth/nonce_fetcher.hpp"

#include "quorbel/base/record_reader.hpp"
#include "quorbel/base/strict_json.hpp"

namespace quorbel::auth {

// The body must be strict JSON holding a record with a text member "nonce"; errors from the parser
// and the reader both come back as their text.
std::expected<std::string, std::string> parse_nonce(std::string_view body) {
  auto value = base::parse_strict_json(body);
  if (!value)
    return std::unexpected(std::move(value.error().text));
  base::RecordReader reader(*value, "Nonce");
  auto nonce = reader.finish(reader.text("nonce"));
  if (!nonce)
    return std::unexpected(std::move(nonce.error().text));
  return std::move(*nonce);
}

std::expected<NonceFetcher, std::string> NonceFetcher::create(const net::Url& origin_url,
                                                              net::HttpClient client,
                                                              asio::thread_pool& blocking) {
  auto joined = net::Url::parse(kNoncePath, &origin_url);
  if (!joined)
    return std::unexpected(std::string(net::url_error_text(joined.error())));
  return NonceFetcher(joined->href(), std::move(client), blocking);
}

asio::awaitable<std::expected<std::string, std::string>> NonceFetcher::fetch_nonce() {
  net::HttpRequest request{"GET", nonce_url_, {}, {}};
  auto response = co_await net::perform_on(*blocking_, client_, std::move(request));
  if (!response)
    co_return std::unexpected(std::move(response.error().text));
  // Only 400 to 599 counts as a failure here; a body with another status goes on to parse_nonce.
  if (response->status >= 400 && response->status <= 599)
    co_return std::unexpected(net::http_status_error_text(response->status, nonce_url_));
  co_return parse_nonce(response->body);
}

}  // namespace quorbel::auth
