/*
 * Checks how native commands are dispatched by name, which of them are served, and the exact texts
 * of their answers and errors. Each test sets up a context of executors and window callbacks,
 * sends calls through it and waits for the one answer, if the command is handled at all. Key
 * stores are plugged into the context by pointer, and a command whose store is absent counts as
 * not handled. The argument readers are also tested directly, because their messages are part of
 * the answers.
 */
#include "quorbel/desktop/dispatcher.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>
#include <future>

#include "quorbel/desktop/hello_key.hpp"
#include "quorbel/desktop/personal_key.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::desktop {
namespace {

// Stands in for the running program: real thread pools for the work, a main-thread hook that runs
// work at once on the calling thread, and a window of fixed size.
struct Harness {
  asio::thread_pool runtime{2};
  asio::thread_pool blocking{1};
  CommandContext context;
  Harness(const std::filesystem::path& executable) {
    context.runtime = runtime.get_executor();
    context.blocking = &blocking;
    context.executable = executable;
    context.on_main = [](std::function<void()> work) { work(); };
    context.window_metrics = []() -> std::expected<std::pair<OuterSize, double>, std::string> {
      // With a scale of 1.5, the outer size of 1200 by 900 becomes the 800 by 600 viewport that
      // the layout test expects.
      return std::pair{OuterSize{1200, 900}, 1.5};
    };
  }
  // Dispatches and waits for the one answer.
  std::pair<Dispatch, std::optional<Answer>> call(std::string name, nlohmann::json args = {}) {
    // Shared with the responder's callback, so the promise lives as long as either side needs it.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    // Omitted arguments are a null value and are sent as an empty object.
    CommandCall c{std::move(name), args.is_null() ? nlohmann::json::object() : args,
                  Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
    const Dispatch d = dispatch_native_command(c, context);
    // No answer will come for an unhandled command, so waiting for one would block forever. The
    // responder must still be unused, leaving the caller free to answer.
    if (d == Dispatch::NotHandled) {
      EXPECT_FALSE(c.responder.answered());
      return {d, std::nullopt};
    }
    // Blocks without a time limit until the command has answered, perhaps from a pool thread.
    return {d, answered.get()};
  }
};

// Names are case-sensitive, so a capital first letter makes a name unknown.
TEST(Dispatcher, TheTwelveNames) {
  EXPECT_EQ(kNativeCommands.size(), 12u);
  EXPECT_TRUE(is_native_command("native_auth_sign"));
  EXPECT_TRUE(is_native_command("get_layout_metrics"));
  EXPECT_FALSE(is_native_command("Native_auth_sign"));
  EXPECT_EQ(command_not_found("native_auth_status"), "Command native_auth_status not found");
}

TEST(Dispatcher, ServiceInstalledFollowsTheFileBesideTheProgram) {
  testing::TempFolder folder;
  const auto exe = folder.path() / "Quorbel";
  Harness h(exe);
  EXPECT_EQ(h.call("native_auth_available").second, Answer("false"));
  // An empty file is enough: existence counts, not content. The answer is looked up on each call,
  // so it follows the file without a new context.
  std::ofstream(folder.path() / "quorbel-service") << "";
  EXPECT_EQ(h.call("native_auth_available").second, Answer("true"));
  std::filesystem::remove(folder.path() / "quorbel-service");
  EXPECT_EQ(h.call("native_auth_available").second, Answer("false"));
  // A link counts when it leads somewhere; a dangling one does not.
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "quorbel-service");
  EXPECT_FALSE(service_installed(exe));
  std::ofstream(folder.path() / "gone") << "";
  EXPECT_TRUE(service_installed(exe));
}

TEST(Dispatcher, LayoutMetricsAnswerFromTheWindow) {
  Harness h("/nowhere/Quorbel");
  auto [d, answer] = h.call("get_layout_metrics", {{"ignored", 1}});
  EXPECT_EQ(d, Dispatch::Handled);
  ASSERT_TRUE(answer && answer->has_value());
  // Compared as text, so the order of the keys and the form of the numbers, such as 800.0, are
  // fixed too.
  EXPECT_EQ(**answer, R"({"viewport":{"width":800.0,"height":600.0},)"
                      R"("safeAreaInsets":{"top":0.0,"right":0.0,"bottom":0.0,"left":0.0},)"
                      R"("homeIndicator":{"present":false,"height":0.0},"cornerRadius":0.0})");

  h.context.window_metrics = []() -> std::expected<std::pair<OuterSize, double>, std::string> {
    return std::unexpected(std::string("the window is gone"));
  };
  // An error from the window callback becomes the command's error unchanged.
  EXPECT_EQ(h.call("get_layout_metrics").second, Answer(std::unexpect, "the window is gone"));
}

TEST(Dispatcher, CommandsNotYetServedAndUnknownNamesAreNotHandled) {
  Harness h("/nowhere/Quorbel");
  for (const char* name : {"native_auth_sign", "native_auth_status", "native_hello_delete",
                           "native_personal_create", "Get_layout_metrics", "nope", ""})
    EXPECT_EQ(h.call(name).first, Dispatch::NotHandled) << name;
}

// A required argument fails differently when it is missing and when it has the wrong type. For an
// optional one, null, a missing key and no arguments at all each give no value, but a wrong type
// is still an error.
TEST(Dispatcher, ArgumentTexts) {
  const nlohmann::json args = {{"keyName", 7}, {"url", "https://x"}, {"bodySha256", nullptr}};
  EXPECT_EQ(take_string(args, "native_hello_delete", "code").error(),
            "invalid args `code` for command `native_hello_delete`: command native_hello_delete "
            "missing required key code");
  EXPECT_EQ(take_string(args, "native_personal_delete", "keyName").error(),
            "invalid args `keyName` for command `native_personal_delete`: invalid type: a number, "
            "expected a string");
  EXPECT_EQ(take_string(args, "native_auth_sign", "url").value(), "https://x");
  EXPECT_EQ(take_optional_string(args, "native_auth_sign", "bodySha256").value(), std::nullopt);
  EXPECT_EQ(take_optional_string({}, "native_auth_sign", "bodySha256").value(), std::nullopt);
  EXPECT_EQ(take_optional_string({{"bodySha256", true}}, "native_auth_sign", "bodySha256").error(),
            "invalid args `bodySha256` for command `native_auth_sign`: invalid type: a boolean, "
            "expected a string");
}

}  // namespace
}  // namespace quorbel::desktop

namespace quorbel::desktop {
namespace {

TEST(Dispatcher, CommandsRunAsTasksOnlyWithTheirParts) {
  Harness h("/nowhere/Quorbel");
  // Without their state the commands are not served.
  for (const char* name : {"native_auth_sign", "native_auth_status", "native_hello_available",
                           "native_personal_create"})
    EXPECT_EQ(h.call(name).first, Dispatch::NotHandled) << name;
  // The context keeps only a pointer, so this object must outlive the calls made through it.
  HelloKeys hello(unsupported_hello());
  h.context.hello_keys = &hello;
  // On an unsupported system the availability question is still answered, with false, while
  // creating and deleting fail with the fixed message.
  EXPECT_EQ(h.call("native_hello_available").second, Answer("false"));
  EXPECT_EQ(h.call("native_hello_create").second,
            Answer(std::unexpect, std::string(kHelloNotSupported)));
  EXPECT_EQ(h.call("native_hello_delete", {{"keyName", "Quorbel.Hello.1"}}).second,
            Answer(std::unexpect, std::string(kHelloNotSupported)));
  EXPECT_EQ(h.call("Native_hello_available").first, Dispatch::NotHandled);
}

}  // namespace
}  // namespace quorbel::desktop

namespace quorbel::desktop {
namespace {

// A key store that could not be opened: the personal commands are served and
// fail with its error, after their own argument checks.
TEST(Dispatcher, PersonalCommandsWithoutTheirKeyStoreAnswerItsError) {
  Harness h("/nowhere/Quorbel");
  // Built from an error in place of an opened store; the object keeps it and returns it from each
  // operation that needs the store.
  PersonalKeys keys(std::unexpected(
      platform::IoError::fixed(platform::IoKind::NotFound, "the user has no home folder")));
  h.context.personal_keys = &keys;
  const Answer unavailable(std::unexpect, "the user has no home folder");
  EXPECT_EQ(h.call("native_personal_create").second, unavailable);
  EXPECT_EQ(h.call("native_personal_delete", {{"keyName", "Quorbel.Personal.1"}}).second,
            unavailable);
  // The key's prefix is checked before the store is touched, so a wrong name gets its own message
  // and not the store's error. The missing argument below behaves the same way.
  EXPECT_EQ(h.call("native_personal_delete", {{"keyName", "Quorbel.Hello.1"}}).second,
            Answer(std::unexpect, "\"Quorbel.Hello.1\" is not a personal login's key"));
  EXPECT_EQ(h.call("native_personal_delete").second,
            Answer(std::unexpect, missing_argument("native_personal_delete", "keyName")));
  EXPECT_EQ(keys.open("Quorbel.Personal.1").error(), "the user has no home folder");
}

}  // namespace
}  // namespace quorbel::desktop
