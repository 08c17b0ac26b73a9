/*
 * Runs one HTTP exchange on a fresh libcurl handle and gathers the answer in an Exchange on the
 * caller's stack. While curl_easy_perform blocks, its callbacks share that Exchange: on_header
 * collects the headers and notes their end, on_body stores or forwards the body, and on_progress
 * ends the transfer on the stop flag or a time limit. perform then turns curl's code and the noted
 * reason into a response or an HttpError. perform_on runs the same call as a job on a pool and
 * shares the stop flag with it.
 */
#include "quorbel/net/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "quorbel/async/blocking.hpp"

namespace quorbel::net {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Folds only A to Z by adding 32 ("A" is 65, "a" is 97), so the result does not depend on the
// locale and bytes outside ASCII must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// perform fills this by position, so a new or moved field must be matched there. The pointers are
// borrowed and have to stay valid until curl_easy_perform returns.
struct Exchange {
  const HttpClientOptions* options;
  HttpResponse response;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_body;
  bool headers_done = false;
  const std::atomic<bool>* stop = nullptr;
  std::optional<std::string> stopped;  // why the progress callback ended it
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->headers_done = true;
  exchange->last_body = std::chrono::steady_clock::now();
  if (const auto& sink = exchange->request->body_sink) {
    long status = 0;
    // response.status is filled after the transfer, so the sink's status has to come from the
    // handle.
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!sink(status, std::string_view(data, size * count))) {
      // Marks the write error returned below as wanted, so perform hands back the partial answer
      // instead of an error.
      exchange->response.body_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
  }
  exchange->response.body.append(data, size * count);
  return size * count;
}

// curl passes one complete header line per call, the status line and the closing blank line
// included. Returning a count other than size * count would end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim one): start its header list afresh.
    exchange->response.headers.clear();
  } else if (line.empty()) {
    exchange->headers_done = true;
    // Starts the idle clock at the end of the headers; left at its default value, it could make
    // the first idle check time out at once.
    exchange->last_body = std::chrono::steady_clock::now();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    exchange->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// curl calls this often while data moves and about once a second otherwise, so the limits checked
// here are met with that precision. A nonzero result makes curl_easy_perform fail, and `stopped`
// keeps the reason for perform.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  const auto& options = *exchange->options;
  if (exchange->stop && exchange->stop->load()) {
    exchange->stopped = "the request was abandoned";
    return 1;
  }
  if (!exchange->headers_done && options.header_timeout &&
      now - exchange->started >= *options.header_timeout) {
    exchange->stopped = "timed out waiting for the response headers";
    return 1;
  }
  if (exchange->headers_done && options.body_idle_timeout &&
      now - exchange->last_body >= *options.body_idle_timeout) {
    exchange->stopped = "timed out waiting for the response body";
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name))
      return value;
  }
  return std::nullopt;
}

std::string http_status_error_text(long status, std::string_view url) {
  const char* kind = status >= 500 ? "server error" : "client error";
  return "HTTP status " + std::to_string(status) + " (" + kind + ") for URL " + std::string(url);
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  global_init_once();
}

std::expected<HttpResponse, HttpError> HttpClient::perform(const HttpRequest& request,
                                                           const std::atomic<bool>* stop) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return std::unexpected(HttpError{"cannot create an HTTP request"});
  CURL* h = easy.get();
  Exchange exchange{&options_, {}, std::chrono::steady_clock::now(), {}, false, stop, std::nullopt,
                    &request,  h};
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (!extended)
      return std::unexpected(HttpError{"cannot build the request headers"});
    // extended heads the same list, so the old pointer is released first; a plain reset would free
    // nodes still in use. After a failed append the old list still belongs to header_list, which
    // frees it.
    header_list.release();
    header_list.reset(extended);
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes just the method's word; without NOBODY curl would wait for a body that a
  // HEAD answer does not have.
  if (request.method == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // curl keeps this pointer without copying, so the body must outlive the transfer. The explicit
    // size lets it hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (const std::string* roots = options_.seams.trusted_roots())
    curl_easy_setopt(h, CURLOPT_CAINFO, roots->c_str());
  if (options_.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout->count()));
  if (options_.request_timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout->count()));
  // curl leaves the progress callback off by default; it is switched on when there is a flag or a
  // limit to check.
  if (stop || options_.header_timeout || options_.body_idle_timeout) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !exchange.response.body_stopped) {
    if (exchange.stopped)
      return std::unexpected(HttpError{*exchange.stopped});
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(HttpError{"error sending request for URL " + request.url + ": " + text});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  return std::move(exchange.response);
}

namespace {
struct Perform {
  HttpClient client;
  HttpRequest request;
  std::shared_ptr<std::atomic<bool>> stop;
  std::expected<HttpResponse, HttpError> operator()() const {
    return client.perform(request, stop.get());
  }
};
}  // namespace

asio::awaitable<std::expected<HttpResponse, HttpError>> perform_on(asio::thread_pool& pool,
                                                                   HttpClient client,
                                                                   HttpRequest request) {
  // Shared ownership keeps the flag alive for the job even if this coroutine is gone first.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Perform exchange{std::move(client), std::move(request), stop};
  auto performing = async::run_blocking(pool, std::move(exchange), stop);
  auto performed = co_await std::move(performing);
  // Failure has two layers: the outer one comes from run_blocking and is turned into an HttpError,
  // the inner one is perform's own result and passes unchanged.
  if (!performed)
    co_return std::unexpected(HttpError{std::move(performed.error())});
  co_return std::move(*performed);
}

}  // namespace quorbel::net
