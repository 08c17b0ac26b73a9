// The backend double with its service routes (testing/backend/service-backend.ts),
// one process shared by the tests and reset for each.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "quorbel/testing/backend_double.hpp"

namespace quorbel::service::testing {

class ServiceBackend {
 public:
  ServiceBackend() : double_(shared()) { double_.post("reset", nlohmann::json::object()); }

  const std::string& origin() const { return double_.origin(); }

  // A control request to "/_test/{path}".
  nlohmann::json control(const std::string& path) const { return double_.control(path); }
  nlohmann::json post(const std::string& path, const nlohmann::json& body) const {
    return double_.post(path, body);
  }

  void add_invite(const std::string& code, nlohmann::json extra = nlohmann::json::object()) const {
    extra["code"] = code;
    if (!extra.contains("tenant_id"))
      extra["tenant_id"] = "tenant-1";
    post("invites", extra);
  }
  void fault(const nlohmann::json& fault) const { post("faults", fault); }
  void disable(const std::string& credential) const {
    post("credentials/" + credential + "/disable", nlohmann::json::object());
  }
  // The next `count` verified requests are answered "delegation_stale".
  void stale(int count = 1) const { post("delegation_stale", {{"count", count}}); }
  nlohmann::json log() const { return control("log").at("requests"); }
  // The logged requests to `path`.
  nlohmann::json requests(const std::string& path) const {
    nlohmann::json found = nlohmann::json::array();
    for (const auto& entry : log())
      if (entry.at("path") == path)
        found.push_back(entry);
    return found;
  }

 private:
  static quorbel::testing::BackendDouble& shared() {
    static quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
    return backend;
  }
  quorbel::testing::BackendDouble& double_;
};

}  // namespace quorbel::service::testing
