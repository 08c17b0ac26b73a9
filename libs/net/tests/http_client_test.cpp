/*
 * Runs HttpClient against a backend double that each fixture test scripts first. A fault posted
 * for a path sets the status, headers, body, delay or dropped connection that a request to it
 * meets, so it has to be posted before the request goes out. The checks then read the returned
 * response or error, and in places the backend's own log of what reached it. The last test needs
 * no backend, since its URL is refused for its scheme.
 */
#include "quorbel/net/http_client.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "quorbel/testing/async_support.hpp"
#include "quorbel/testing/backend_double.hpp"

namespace quorbel::net {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public testing::BackendDoubleTest {
 protected:
  void delay_next(const std::string& path, int delay_ms) {
    backend->post("faults",
                  {{"path", path}, {"delay_ms", delay_ms}, {"status", 200}, {"body", "late"}});
  }
  // Counts the requests the backend has logged, so a test can wait until its own has arrived.
  std::size_t logged() const { return backend->control("log")["requests"].size(); }
};

TEST_F(HttpClientTest, ReadsStatusHeadersAndBody) {
  backend->post("faults", {{"path", "/x"},
                           {"status", 418},
                           {"headers", {{"X-Auth-Error", "teapot"}}},
                           {"body", "short and stout"}});
  auto response = HttpClient().perform(
      {"POST", backend->origin() + "/x", {{"Content-Type", "text/plain"}}, "hello"});
  // An error status such as 418 still counts as an answer; the error side is for exchanges that
  // fail.
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 418);
  // The fault spells the name X-Auth-Error, so this lookup passes only if case is ignored.
  EXPECT_EQ(response->header("x-auth-error"), "teapot");
  EXPECT_EQ(response->body, "short and stout");
  const auto entry = backend->control("log")["requests"][0];
  EXPECT_EQ(entry["body"], "hello");
  EXPECT_EQ(entry["headers"]["content-type"], "text/plain");
}

TEST_F(HttpClientTest, StreamsTheBodyToASinkThatCanStopIt) {
  backend->post("faults", {{"path", "/big"}, {"status", 200}, {"body", std::string(100000, 'b')}});
  std::string received;
  HttpRequest request{"GET", backend->origin() + "/big", {}, {}};
  request.body_sink = [&](long status, std::string_view piece) {
    EXPECT_EQ(status, 200);
    received.append(piece);
    return true;
  };
  auto whole = HttpClient().perform(request);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(received, std::string(100000, 'b'));
  // With a sink set, the bytes go to it alone and the response's own body stays empty.
  EXPECT_EQ(whole->body, "");
  EXPECT_FALSE(whole->body_stopped);

  // Stopped after the first piece: the answer comes back as far as it came.
  backend->post("faults", {{"path", "/big"}, {"status", 200}, {"body", std::string(100000, 'b')}});
  std::size_t pieces = 0;
  // The first call raises pieces to 1, and 1 < 1 is false, so the sink stops the body at once. A
  // count still at 1 afterwards shows it was not called again.
  request.body_sink = [&](long, std::string_view) { return ++pieces < 1; };
  auto stopped = HttpClient().perform(request);
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(stopped->status, 200);
  EXPECT_TRUE(stopped->body_stopped);
  EXPECT_EQ(pieces, 1u);
}

TEST_F(HttpClientTest, TimeLimitsEndTheExchange) {
  HttpClientOptions whole;
  whole.request_timeout = 100ms;
  HttpClientOptions headers;
  headers.header_timeout = 100ms;
  // "timed out" is also part of the header message, so only the second row tells which limit ended
  // the exchange.
  struct Case {
    HttpClientOptions options;
    const char* text_part;
  } cases[] = {
      {whole, "timed out"},
      {headers, "timed out waiting for the response headers"},
  };
  for (const auto& c : cases) {
    // Posted anew for each case; the 5000 ms delay lies far beyond the 100 ms limits.
    delay_next("/slow", 5000);
    auto response = HttpClient(c.options).perform({"GET", backend->origin() + "/slow", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().text.find(c.text_part), std::string::npos) << response.error().text;
  }
}

TEST_F(HttpClientTest, TransportFailureNamesTheUrl) {
  backend->post("faults", {{"path", "/gone"}, {"drop", true}});
  auto response = HttpClient().perform({"GET", backend->origin() + "/gone", {}, {}});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().text.starts_with("error sending request for URL " +
                                                backend->origin() + "/gone: "))
      << response.error().text;
}

TEST_F(HttpClientTest, AbandonedExchangeStopsOnThePool) {
  delay_next("/hang", 60000);
  asio::io_context io;
  asio::thread_pool pool(1);
  asio::cancellation_signal cancel;
  auto outcome = testing::start(
      io, perform_on(pool, HttpClient(), {"GET", backend->origin() + "/hang", {}, {}}),
      cancel.slot());
  // Cancelling waits until the backend has logged the request, so the stop meets an exchange under
  // way and not one still queued on the pool.
  ASSERT_TRUE(testing::settle_until(io, [&] { return logged() == 1; }));
  cancel.emit(asio::cancellation_type::terminal);
  testing::settle(io);
  EXPECT_TRUE(outcome->threw);
  // Without the stop the pool would wait the whole minute for the answer.
  pool.join();
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
  // The error has to name the refused URL.
  auto refused = HttpClient().perform(HttpRequest{"GET", "file:///etc/hostname", {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("file:///etc/hostname"), std::string::npos);
}

}  // namespace
}  // namespace quorbel::net
