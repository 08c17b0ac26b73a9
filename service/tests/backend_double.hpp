// The Node backend double, started for one test and stopped with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "quorbel/auth/http_client.hpp"

extern char** environ;

namespace quorbel::service::testing {

class BackendDouble {
 public:
  BackendDouble() {
    const char* source = std::getenv("QUORBEL_SOURCE_DIR");
    const std::string root = source ? source : ".";
    const std::string node = root + "/tools/node/bin/node";
    const std::string script = root + "/testing/backend/service-backend.ts";
    int in[2], out[2];
    // Both ends close on exec, while the copies made at 0 and 1 by the actions below stay open.
    // Otherwise the child would also hold the write end of its own stdin and never see it close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char stdin_switch[] = "--exit-on-stdin-close";
    char* argv[] = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                    stdin_switch, nullptr};
    if (::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the backend double");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    // Reads a byte at a time up to the first newline. The parent's copy of the write end is closed
    // by now, so a child that dies early gives end of file here and the prefix check throws, where
    // the read would otherwise wait for ever.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    ::close(out[0]);
    const std::string ready = "backend ready ";
    if (!line.starts_with(ready))
      throw std::runtime_error("the backend double did not start: " + line);
    origin_ = line.substr(ready.size());
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  BackendDouble(const BackendDouble&) = delete;
  BackendDouble& operator=(const BackendDouble&) = delete;
  // The close must come first: the child is started to exit when its stdin closes, so waiting
  // before that would not end.
  ~BackendDouble() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& origin() const { return origin_; }

  // A null body sends neither body nor Content-Type, while an empty object is sent as {}. The HTTP
  // status is not looked at; a client error or an answer that is not JSON throws.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const {
    auth::HttpRequest request{method, origin() + path, {}, std::nullopt};
    if (!body.is_null()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body.dump();
    }
    auto answer = auth::HttpClient().perform(request);
    if (!answer)
      throw std::runtime_error(answer.error().text);
    return nlohmann::json::parse(answer->body);
  }

  // extra is taken by value because it is filled in here; a tenant_id the caller gave is kept.
  void add_invite(const std::string& code, nlohmann::json extra = nlohmann::json::object()) const {
    extra["code"] = code;
    if (!extra.contains("tenant_id"))
      extra["tenant_id"] = "tenant-1";
    control("POST", "/_test/invites", extra);
  }
  void fault(nlohmann::json fault) const { control("POST", "/_test/faults", fault); }
  nlohmann::json log() const { return control("GET", "/_test/log").at("requests"); }
  void disable(const std::string& credential) const {
    control("POST", "/_test/credentials/" + credential + "/disable", nlohmann::json::object());
  }
  // The next `count` verified requests are answered "delegation_stale".
  void stale(int count = 1) const {
    control("POST", "/_test/delegation_stale", {{"count", count}});
  }
  // The logged requests to `path`.
  nlohmann::json requests(const std::string& path) const {
    // Starts as an array, so no match gives an empty array and not null. The log is fetched anew
    // on every call.
    nlohmann::json found = nlohmann::json::array();
    for (const auto& entry : log())
      if (entry.at("path") == path)
        found.push_back(entry);
    return found;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string origin_;
};

}  // namespace quorbel::service::testing
