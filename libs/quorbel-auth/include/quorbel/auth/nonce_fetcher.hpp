// The nonce source that asks the backend's "/open/auth/nonce" over HTTP.
#pragma once

#include <asio/thread_pool.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "quorbel/auth/signer.hpp"
#include "quorbel/net/http_client.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::auth {

inline constexpr std::string_view kNoncePath = "/open/auth/nonce";

// The nonce of a "/open/auth/nonce" answer body, or the JSON reader's text.
std::expected<std::string, std::string> parse_nonce(std::string_view body);

class NonceFetcher final : public NonceSource {
 public:
  // nonce_url: the origin URL joined with "/open/auth/nonce" (path, query and
  // fragment replaced); the URL reader's text when the join fails.
  static std::expected<NonceFetcher, std::string> create(const net::Url& origin_url,
                                                         net::HttpClient client,
                                                         asio::thread_pool& blocking);

  asio::awaitable<std::expected<std::string, std::string>> fetch_nonce() override;
  const std::string& nonce_url() const { return nonce_url_; }

 private:
  NonceFetcher(std::string nonce_url, net::HttpClient client, asio::thread_pool& blocking)
      : nonce_url_(std::move(nonce_url)), client_(std::move(client)), blocking_(&blocking) {}
  std::string nonce_url_;
  net::HttpClient client_;
  asio::thread_pool* blocking_;
};

}  // namespace quorbel::auth
