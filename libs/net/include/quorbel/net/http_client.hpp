// A small blocking HTTP client on libcurl: one easy handle per request, run on
// a blocking pool. It follows no redirects, speaks only http and https, and
// always verifies TLS.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorbel::net {

struct HttpClientOptions {
  // Limit for the whole exchange; none waits as long as the peer keeps it open.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Limit for connecting alone.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit until the response's headers are in (connecting included).
  std::optional<std::chrono::milliseconds> header_timeout;
  // Longest pause between two pieces of the body once the headers are in.
  std::optional<std::chrono::milliseconds> body_idle_timeout;
  // Test builds only: a test backend's own CA. A release build has no field
  // to set, so it trusts only the system's roots.
  struct TestSeams {
#ifdef QUORBEL_TEST_SEAMS
    // Trusted roots for the test backend's certificate (PEM file).
    std::optional<std::string> ca_file;
    const std::string* trusted_roots() const {
      return ca_file ? &*ca_file : nullptr;
    }
#else
    const std::string* trusted_roots() const {
      return nullptr;
    }
#endif
  };
  TestSeams seams;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // When set, the answer's body goes here piece by piece (with the answer's
  // status) instead of into HttpResponse::body. Returning false ends the
  // exchange; the answer is then returned as far as it came, with
  // body_stopped set.
  std::function<bool(long status, std::string_view piece)> body_sink = nullptr;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names as received, in order
  std::string body;
  // The request's body sink asked to stop.
  bool body_stopped = false;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// A transport failure: connecting, TLS, a time limit, a broken exchange.
struct HttpError {
  std::string text;
};

// The text of an answer with an error status, naming the status and the URL.
std::string http_status_error_text(long status, std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // Blocking: never call it on an event loop's thread. Setting `stop` ends
  // the exchange within about a second ("the request was abandoned").
  std::expected<HttpResponse, HttpError> perform(const HttpRequest& request,
                                                 const std::atomic<bool>* stop = nullptr) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

// perform on `pool`, awaited; a cancelled wait abandons the exchange, which
// then stops on the pool without waiting for the peer.
asio::awaitable<std::expected<HttpResponse, HttpError>> perform_on(asio::thread_pool& pool,
                                                                   HttpClient client,
                                                                   HttpRequest request);

}  // namespace quorbel::net
