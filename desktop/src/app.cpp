#include "quorbel/desktop/app.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "quorbel/async/blocking.hpp"
#include "quorbel/config/context_thread.hpp"
#include "quorbel/desktop/broker.hpp"
#include "quorbel/desktop/client_group.hpp"
#include "quorbel/desktop/close_apps_listener.hpp"
#include "quorbel/desktop/console_log.hpp"
#include "quorbel/desktop/dispatcher.hpp"
#include "quorbel/desktop/hello_double.hpp"
#include "quorbel/desktop/hello_key.hpp"
#include "quorbel/desktop/native_auth.hpp"
#include "quorbel/desktop/personal_key.hpp"
#include "quorbel/desktop/remove_user_data.hpp"
#include "quorbel/desktop/service_pipe.hpp"
#include "quorbel/desktop/shell.hpp"
#include "quorbel/desktop/tray.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/test_setting.hpp"

namespace quorbel::desktop {
namespace {

#ifdef QUORBEL_TEST_SEAMS
using platform::test_setting;
#endif

// Carries exit requests of other threads (the close-apps listener) to the
// shell while it exists; afterwards they are dropped.
class ExitRelay {
 public:
  void attach(Shell* shell) {
    const std::lock_guard hold(mutex_);
    shell_ = shell;
  }
  void exit(int code) {
    const std::lock_guard hold(mutex_);
    if (shell_ != nullptr)
      shell_->exit(code);
  }

 private:
  std::mutex mutex_;
  Shell* shell_ = nullptr;
};

#ifdef QUORBEL_TEST_SEAMS
// A plain object rather than a lambda inside a coroutine: g++ 12 mishandles
// lambdas that capture a coroutine's parameters.
struct BrokerPing {
  BrokerClient* client;
  std::expected<ipc::Pong, ipc::PipeError> operator()() const {
    return client->call<ipc::Pong>(ipc::Request{ipc::Request::Ping{}});
  }
};

// Test builds only: a pipe call through the broker, made as the
// service-backed commands make theirs (a task on the runtime that waits on the
// blocking pool), reported to the test.
asio::awaitable<void> report_broker_ping(asio::thread_pool& blocking, BrokerClient* client,
                                         std::filesystem::path report) {
  BrokerPing work{client};
  auto pong = co_await async::run_blocking(blocking, work);
  nlohmann::json line = {{"kind", "broker-ping"}};
  if (!pong) {
    line["ok"] = false;
    line["text"] = pong.error();
  } else {
    line["ok"] = pong->has_value();
    line["text"] = *pong ? (*pong)->version : ipc::pipe_error_text(pong->error());
  }
  std::ofstream(report, std::ios::app) << line.dump() << "\n";
}
#endif

// The Windows Hello of this build: none in release builds; test builds may
// put the scriptable double in its place.
std::shared_ptr<HelloCredentials> hello_credentials() {
#ifdef QUORBEL_TEST_SEAMS
  if (test_setting("QUORBEL_TEST_HELLO"))
    return std::make_shared<testing::ScriptedHello>();
#endif
  return unsupported_hello();
}

}  // namespace

platform::Folders machine_folders() {
#ifdef QUORBEL_TEST_SEAMS
  if (auto root = test_setting("QUORBEL_TEST_ROOT"))
    return platform::Folders::under_root(*root);
#endif
  return platform::Folders::standard();
}

void register_application_restart() {}

// Further sources of the window's policy: test builds reach the backend
// double (and its stand-in of the bot-check script) on loopback ports.
config::ContextThreadOptions context_options() {
  config::ContextThreadOptions options;
#ifdef QUORBEL_TEST_SEAMS
  options.generate.extra_window_sources = {"http://127.0.0.1:*", "http://localhost:*"};
#endif
  return options;
}

int run() {
#ifdef QUORBEL_TEST_SEAMS
  // Test builds write the page's console lines, each after its document's
  // address, which may carry a share-link token.
  auto redacted = RedactedStandardError::start();
  if (!redacted)
    std::cerr << "Quorbel: " << redacted.error() << "\n";
#endif
  const config::AppContext context =
      config::generate_context_or_exit(config::embedded_web_files(), context_options());
  const platform::Folders folders = machine_folders();

  // Before any GUI code and any thread: the broker keeps the client group,
  // then this process gives it up for good.
  auto broker = start_broker(ipc::service_pipe(folders));
  if (!broker) {
    std::cerr << "Quorbel could not start: " << broker.error() << "\n";
    return config::kStartFailureExitCode;
  }
  if (auto dropped = drop_group_for_good(); !dropped) {
    std::cerr << "Quorbel could not start: " << dropped.error() << "\n";
    return config::kStartFailureExitCode;
  }

  // The web view's profile, in the per-user data folder that
  // --remove-user-data removes.
  ShellOptions options;
  options.data_folder = user_data_folder(folders) / std::string(kWebViewFolder);
  options.cache_folder = options.data_folder / std::string(kWebViewCacheFolder);
  options.application_id = std::string(config::kIdentifier);
#ifdef QUORBEL_TEST_SEAMS
  if (auto script = test_setting("QUORBEL_TEST_SCRIPT"))
    options.test_script = *script;
  if (auto report = test_setting("QUORBEL_TEST_REPORT"))
    options.test_report = *report;
  // Parallel test runs each have their own instance.
  if (auto id = test_setting("QUORBEL_TEST_APP_ID"))
    options.application_id = *id;
  // The addresses the window hands to the browser, recorded in place of a
  // browser.
  if (auto opened = test_setting("QUORBEL_TEST_OPENED"))
    options.open_in_browser = [file = std::filesystem::path(*opened)](const std::string& address) {
      std::ofstream(file, std::ios::app) << address << "\n";
    };
#endif
  Shell shell(context, options);

  // The commands' state outlives their runtime and pool.
  const ServicePipeCalls service_calls = ServicePipeCalls::through_broker(**broker);
  // The machine's TPM through the kernel's resource manager; test builds may
  // name another TCTI (a software TPM).
  std::string tpm_tcti(platform::kTpmDeviceTcti);
#ifdef QUORBEL_TEST_SEAMS
  if (auto tcti = test_setting("QUORBEL_TEST_TPM_TCTI"))
    tpm_tcti = *tcti;
#endif
  // Without its key store the personal commands answer the store's error.
  auto store = device_key::DeviceKeyStore::open_system(folders, tpm_tcti);
  if (!store)
    std::cerr << "Quorbel: personal device keys are unavailable: " << store.error().text() << "\n";
  PersonalKeys personal_keys(std::move(store));
  HelloKeys hello_keys(hello_credentials());
  std::optional<NativeAuth> native_auth;

  // The commands' runtime and its pool for blocking work (pipe calls and
  // Windows Hello prompts wait there without a time limit); both end with run.
  asio::thread_pool runtime(2);
  asio::thread_pool blocking(8);
  NativeAuthServices auth_services;
  auth_services.blocking = &blocking;
  auth_services.service = &service_calls;
  auth_services.open_personal_key = [&personal_keys, &blocking](const std::string& name)
      -> std::expected<std::shared_ptr<auth::DelegationKey>, std::string> {
    auto key = personal_keys.open(name);
    if (!key)
      return std::unexpected(key.error());
    return std::make_shared<PersonalDelegationKey>(std::move(*key), blocking);
  };
  auth_services.hello_key = [&hello_keys, &blocking](const std::string& name) {
    return hello_keys.delegation_key(name, blocking);
  };
  native_auth.emplace(std::move(auth_services));
  CommandContext commands;
  commands.runtime = runtime.get_executor();
  commands.blocking = &blocking;
  commands.executable = current_executable().value_or(std::filesystem::path());
  commands.on_main = [&shell](std::function<void()> work) { shell.on_main(std::move(work)); };
  commands.window_metrics = [&shell]() { return shell.main_window_metrics(); };
  commands.auth = &*native_auth;
  commands.personal_keys = &personal_keys;
  commands.hello_keys = &hello_keys;

  ShellHandlers handlers;
  handlers.on_command = [&commands](CommandCall& call) {
    return dispatch_native_command(call, commands);
  };
  const auto relay = std::make_shared<ExitRelay>();
  relay->attach(&shell);
  std::unique_ptr<Tray> tray;
  handlers.setup = [&](Shell&) -> std::expected<void, std::string> {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      std::string text = std::string("cannot create the tray icon: ") +
                         (error != nullptr ? error->message : "no session bus");
      g_clear_error(&error);
      return std::unexpected(text);
    }
    TrayHandlers tray_handlers;
    tray_handlers.show_main_window = [&shell]() { shell.show_main_window(); };
    tray_handlers.quit = [&shell]() { shell.exit(0); };
    auto built = Tray::build(bus, context.default_window_icon, std::move(tray_handlers));
    g_object_unref(bus);
    if (!built)
      return std::unexpected(built.error());
    tray = std::move(*built);
    register_application_restart();
    auto listening = start_close_apps_listener(service_installed(commands.executable), folders,
                                               [relay]() { relay->exit(0); });
    if (!listening)
      return std::unexpected(listening.error());
#ifdef QUORBEL_TEST_SEAMS
    if (test_setting("QUORBEL_TEST_BROKER_PING") && options.test_report)
      asio::co_spawn(runtime, report_broker_ping(blocking, broker->get(), *options.test_report),
                     asio::detached);
#endif
    return {};
  };
  // Without a tray host the hidden window could not come back: closing it
  // quits instead.
  handlers.close_quits = [&tray]() { return tray == nullptr || !tray->hosted(); };

  const int code = shell.run(std::move(handlers));
  relay->attach(nullptr);
  tray.reset();
  runtime.stop();
  blocking.stop();
  runtime.join();
  blocking.join();
  return code;
}

}  // namespace quorbel::desktop
