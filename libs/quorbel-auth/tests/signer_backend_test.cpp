// The Signer with a software device key and the real NonceFetcher against the
// backend double, which verifies every signed request independently.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/nonce_fetcher.hpp"
#include "quorbel/auth/signer.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/testing/async_support.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "quorbel/testing/blocking_support.hpp"

namespace quorbel::auth {
namespace {

// A P-256 device key in memory, signing ES256 delegation tokens on the pool.
class SoftwareDelegationKey final : public DelegationKey {
 public:
  // The key is shared with the jobs it starts, while the pool is held by reference and so must
  // outlive this object.
  SoftwareDelegationKey(std::shared_ptr<const base::P256PrivateKey> key, asio::thread_pool& pool)
      : key_(std::move(key)), pool_(pool) {}

  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      DelegationClaims claims) override {
    // The job captures its own key pointer and the moved claims instead of `this`, so a signature
    // still running after its caller has gone keeps all it reads alive.
    return testing::on_pool(
        pool_,
        [key = key_, claims = std::move(claims)]() -> std::expected<std::string, std::string> {
          // The same string is signed and then handed to finish_compact_jws, so the signature
          // covers exactly the bytes that end up in the token.
          const std::string input = delegation_signing_input(claims, DelegationAlg::ES256);
          auto signature = key->sign(base::as_bytes(input));
          if (!signature)
            return std::unexpected(signature.error().text);
          return finish_compact_jws(input, *signature);
        });
  }

 private:
  std::shared_ptr<const base::P256PrivateKey> key_;
  asio::thread_pool& pool_;
};

// Wires a real Signer to the backend double: SetUp registers the device key and builds the signer,
// send() signs and performs one request, and counters() shows what the backend saw of it.
class SignerBackendTest : public testing::BackendDoubleTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the lines below already use `backend`.
    BackendDoubleTest::SetUp();
    device_key = std::make_shared<const base::P256PrivateKey>(*base::P256PrivateKey::generate());
    const PublicJwk jwk = public_jwk_from_point(device_key->public_point());
    // The backend gets only the public half of the device key. The credential id must equal the
    // one passed to new_signer below, since that id becomes the subject of the delegation tokens.
    backend->post("credentials", {{"credential_id", "cred-e2e"},
                                  {"jwk", nlohmann::json::parse(write_jwk(jwk))},
                                  {"origin", backend->origin()}});
    auto origin = net::Url::parse(backend->origin());
    ASSERT_TRUE(origin);
    auto fetcher = NonceFetcher::create(*origin, net::HttpClient(), pool);
    ASSERT_TRUE(fetcher);
    auto made =
        new_signer("cred-e2e", *origin, std::make_shared<SoftwareDelegationKey>(device_key, pool),
                   std::make_shared<NonceFetcher>(std::move(*fetcher)));
    ASSERT_TRUE(made);
    signer = *made;
  }

  // Drives one coroutine to its end on the test's own thread and unwraps its value. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  template <typename T>
  T run(asio::awaitable<T> op) {
    auto outcome = testing::start(io, std::move(op));
    EXPECT_TRUE(testing::settle_until(io, [&] { return outcome->done(); }));
    EXPECT_TRUE(outcome->value);
    return std::move(*outcome->value);
  }

  // Signs the request, sends it as the page would, and gives the answer.
  net::HttpResponse send(const std::string& path, std::optional<std::string> body,
                         std::string* keyid = nullptr) {
    // A body decides the method: send(path, "[]") is a POST, and send(path, std::nullopt) is a GET
    // without a digest.
    const std::string method = body ? "POST" : "GET";
    auto url = net::Url::parse(backend->origin() + path);
    EXPECT_TRUE(url);
    std::optional<base::Sha256Digest> digest;
    if (body)
      digest = base::sha256(base::as_bytes(*body));
    auto signed_request = run(signer->sign(method, *url, digest));
    EXPECT_TRUE(signed_request) << auth_error_text(signed_request.error());
    // EXPECT does not end the function, so a refused signature has to leave here before its
    // headers are read.
    if (!signed_request)
      return {};
    if (keyid)
      *keyid = signed_request->keyid;
    // The request goes to the serialized form of the same parsed URL that was signed, and `body`
    // is the same text the digest was taken from. A difference in either would make the backend's
    // check fail.
    net::HttpRequest request{method, url->href(), {}, body};
    const SignedHeaders& headers = signed_request->headers;
    add_signature_headers(request.headers, headers);
    auto response = net::HttpClient().perform(request);
    EXPECT_TRUE(response) << response.error().text;
    return response ? *response : net::HttpResponse{};
  }

  std::string authorize_text() {
    auto result = run(signer->authorize());
    return result ? "ok" : auth_error_text(result.error());
  }

  // Asks the backend anew on each call, so the numbers are those at the moment of the call.
  nlohmann::json counters() const { return backend->control("counters"); }

  // Members are destroyed in reverse order: the signer with its key goes first, then the pool,
  // which joins its threads, and `io` last, after everything that may still refer to it.
  asio::io_context io;
  asio::thread_pool pool{2};
  std::shared_ptr<const base::P256PrivateKey> device_key;
  std::shared_ptr<Signer> signer;
};

// Covers a GET, a POST with a body and a POST with a query holding an escaped space. Three
// verified requests against one nonce fetch show that the later two reuse the first delegation.
TEST_F(SignerBackendTest, SignedRequestsVerify) {
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/api/device", std::nullopt},
           {"/api/device/health", R"({"battery":81})"},
           {"/api/gps/samples?since=5&x=%20y", "[]"},
       }) {
    const net::HttpResponse response = send(path, body);
    EXPECT_EQ(response.status, 200) << path << " " << response.body;
  }
  EXPECT_EQ(counters()["verified"], 3);
  EXPECT_EQ(counters()["nonce_fetches"], 1);
}

// Nothing in send() retries, so the test plays the caller's part: it sees the 401, passes the
// refused keyid to renew_stale and sends again.
TEST_F(SignerBackendTest, StaleDelegationCausesExactlyOneRenewal) {
  std::string first_keyid;
  ASSERT_EQ(send("/api/device", std::nullopt, &first_keyid).status, 200);
  backend->post("delegation_stale", {{"count", 1}});

  const net::HttpResponse stale = send("/api/device", std::nullopt);
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.header("X-Auth-Error"), "delegation_stale");

  auto renewed = run(signer->renew_stale(first_keyid));
  ASSERT_TRUE(renewed);
  EXPECT_NE((*renewed)->keyid, first_keyid);
  std::string second_keyid;
  // This request runs on the renewed delegation without fetching again, which leaves two fetches
  // in all: one for the first delegation and one for the renewal.
  EXPECT_EQ(send("/api/device", R"({"again":true})", &second_keyid).status, 200);
  EXPECT_EQ(second_keyid, (*renewed)->keyid);
  EXPECT_EQ(counters()["nonce_fetches"], 2);
}

// Each posted fault spoils one nonce request, so every authorize_text() call meets the fault
// posted just before it. The closing "ok" shows that no earlier failure is remembered.
TEST_F(SignerBackendTest, NonceEndpointFailuresAreNonceFailed) {
  const std::string nonce_url = backend->origin() + "/open/auth/nonce";
  backend->post("faults", {{"path", "/open/auth/nonce"}, {"status", 503}, {"body", "busy"}});
  EXPECT_EQ(authorize_text(),
            "fetching a delegation nonce failed: HTTP status 503 (server error) "
            "for URL " +
                nonce_url);

  backend->post("faults", {{"path", "/open/auth/nonce"}, {"status", 200}, {"body", "<html>"}});
  EXPECT_EQ(authorize_text(),
            "fetching a delegation nonce failed: parse error at line 1, column 1: syntax error "
            "while parsing value - invalid literal");

  backend->post("faults", {{"path", "/open/auth/nonce"}, {"status", 200}, {"body", "{}"}});
  EXPECT_EQ(authorize_text(),
            "fetching a delegation nonce failed: Nonce: missing member \"nonce\"");

  // A repeated member is refused outright, instead of one of the two nonces being picked.
  backend->post("faults", {{"path", "/open/auth/nonce"},
                           {"status", 200},
                           {"body", R"({"nonce":"n-1","nonce":"n-2"})"}});
  EXPECT_EQ(authorize_text(), "fetching a delegation nonce failed: duplicate member \"nonce\"");

  // Only the start of this message is compared, as the wording after the URL is left open.
  backend->post("faults", {{"path", "/open/auth/nonce"}, {"drop", true}});
  EXPECT_NE(authorize_text().find("fetching a delegation nonce failed: error sending request for "
                                  "URL " +
                                  nonce_url),
            std::string::npos);

  EXPECT_EQ(authorize_text(), "ok");
}

// The port alone puts this URL off the backend's origin. The empty request log proves that the
// refusal comes before the nonce fetch as well as before the request itself.
TEST_F(SignerBackendTest, RequestOffTheOriginMakesNoTraffic) {
  auto url = net::Url::parse("http://127.0.0.1:1/api/device");
  ASSERT_TRUE(url);
  auto refused = run(signer->sign("GET", *url, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<OffApiOrigin>(refused.error()));
  EXPECT_EQ(backend->control("log")["requests"].size(), 0u);
}

// The redirect points at an endpoint that works, so a client that followed it would return another
// status and raise the nonce count.
TEST_F(SignerBackendTest, HttpClientFollowsNoRedirect) {
  backend->post(
      "faults",
      {{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/open/auth/nonce"}}}});
  auto response =
      net::HttpClient().perform(net::HttpRequest{"GET", backend->origin() + "/moved", {}, {}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/open/auth/nonce");
  EXPECT_EQ(counters()["nonce_fetches"], 0);
}

}  // namespace
}  // namespace quorbel::auth
