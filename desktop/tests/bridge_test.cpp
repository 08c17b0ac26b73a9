/*
 * Checks the script text the bridge builds and the two checks on what comes back: whether an
 * address belongs to the app, and whether a message is a call that carries the secret. The tests
 * are independent and work on strings alone, without a window or web view. The scripts are
 * compared as text, so a change of spacing or quoting in them fails here too.
 */
#include "quorbel/desktop/bridge.hpp"

#include <gtest/gtest.h>

namespace quorbel::desktop {
namespace {

TEST(Bridge, BuildLocaleScriptSetsTheGlobal) {
  EXPECT_EQ(build_locale_script(), "window.__QUORBEL_BUILD_LOCALE__ = \"nb-NO\";");
}

TEST(Bridge, SecretIsNewEachTimeAndLongEnough) {
  const std::string a = make_bridge_secret();
  EXPECT_EQ(a.size(), 64u);
  // A secret kept between calls would make these two equal.
  EXPECT_NE(a, make_bridge_secret());
}

TEST(Bridge, BridgeScriptKeepsTheSecretInsideItsClosure) {
  const std::string script = bridge_script("s3cr3t", "main");
  EXPECT_NE(script.find("const secret = \"s3cr3t\";"), std::string::npos);
  EXPECT_NE(script.find("__QUORBEL_IPC__"), std::string::npos);
  EXPECT_NE(script.find("windowLabel: \"main\""), std::string::npos);
}

TEST(Bridge, AppAddresses) {
  // The near misses start like the app's address: a longer host or a port after it must fail,
  // while the end of the text, "/" or "#" may follow.
  const struct {
    const char* address;
    bool ours;
  } cases[] = {
      {"quorbel://app.localhost", true},
      {"quorbel://app.localhost/", true},
      {"quorbel://app.localhost/enrollment/login?x=1", true},
      {"quorbel://app.localhost#top", true},
      {"quorbel://app.localhost.evil.example/", false},
      {"quorbel://app.localhost:8080/", false},
      {"quorbel://other.localhost/", false},
      {"http://app.localhost/", false},
      {"https://example.com/?quorbel://app.localhost/", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_app_address(c.address), c.ours) << c.address;
}

TEST(Bridge, ReadsOnlyCallsThatCarryTheSecret) {
  const std::string secret = "abc";
  auto call =
      read_bridge_call(R"({"secret":"abc","cmd":"get_layout_metrics","args":{"a":1}})", secret);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "get_layout_metrics");
  EXPECT_EQ(call->args, nlohmann::json({{"a", 1}}));

  auto no_args = read_bridge_call(R"({"secret":"abc","cmd":"x"})", secret);
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());

  // Wrong secret, a prefix of it, none, a number; no command, args as an array, a repeated key, a
  // top-level array, no JSON. The repeated key is refused although both of its values are right.
  for (const char* refused : {
           R"({"secret":"abd","cmd":"x","args":{}})",
           R"({"secret":"ab","cmd":"x","args":{}})",
           R"({"cmd":"x","args":{}})",
           R"({"secret":1,"cmd":"x"})",
           R"({"secret":"abc","args":{}})",
           R"({"secret":"abc","cmd":"x","args":[1]})",
           R"({"secret":"abc","secret":"abc","cmd":"x"})",
           R"(["abc","x"])",
           "not json",
       })
    EXPECT_FALSE(read_bridge_call(refused, secret)) << refused;
}

}  // namespace
}  // namespace quorbel::desktop
