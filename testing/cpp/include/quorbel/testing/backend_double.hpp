// Starts the Node backend double (testing/backend/main.ts) as a child process
// on a port the OS chooses, and talks to its "/_test/" control endpoints.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorbel/net/http_client.hpp"

extern char** environ;

namespace quorbel::testing {

class BackendDouble {
 public:
  // node: the project-local Node; main: testing/backend/main.ts; extra:
  // further arguments (such as "--tls-key" and "--tls-cert").
  BackendDouble(const std::string& node, const std::string& main,
                const std::vector<std::string>& extra = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> args = {node, main, "--port", "0", "--exit-on-stdin-close"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    if (spawned != 0) {
      close(from_child[0]);
      throw std::runtime_error("cannot start " + node);
    }
    // The ready line: "backend ready http://127.0.0.1:PORT".
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    close(from_child[0]);
    const std::string prefix = "backend ready ";
    if (!line.starts_with(prefix))
      throw std::runtime_error("the backend double did not start: " + line);
    origin_ = line.substr(prefix.size());
  }

  BackendDouble(const BackendDouble&) = delete;
  BackendDouble& operator=(const BackendDouble&) = delete;

  ~BackendDouble() {
    if (stdin_ >= 0)
      close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  const std::string& origin() const { return origin_; }

  // The CA that the control requests trust when the double serves https.
  std::optional<std::string> ca_file;

  // A control request; throws when the double refuses it (test code only).
  nlohmann::json control(const std::string& path, const nlohmann::json* body = nullptr) const {
    net::HttpRequest request;
    request.method = body ? "POST" : "GET";
    request.url = origin_ + "/_test/" + path;
    if (body) {
      request.body = body->dump();
      request.headers.emplace_back("Content-Type", "application/json");
    }
    net::HttpClientOptions options;
#ifdef QUORBEL_TEST_SEAMS
    options.seams.ca_file = ca_file;
#endif
    auto response = net::HttpClient(options).perform(request);
    if (!response || response->status != 200)
      throw std::runtime_error("control " + path + " failed");
    return nlohmann::json::parse(response->body);
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body) const {
    return control(path, &body);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string origin_;
};

// A test suite with one backend double, reset before every test.
class BackendDoubleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new BackendDouble(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  void SetUp() override { backend->post("reset", nlohmann::json::object()); }

  static inline BackendDouble* backend = nullptr;
};

}  // namespace quorbel::testing
