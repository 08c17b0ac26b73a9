// Test tool: reads a JSON array of URL inputs (stdin, or the file named by the
// first argument) and prints, for each, the reader's fields or its failure.
// An item is {"input": text} or {"hex": bytes in hex}, with an optional "base".
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "quorbel/net/url.hpp"

namespace {

using quorbel::net::Url;

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

nlohmann::json describe(const Url& url) {
  return {
      {"href", url.href()},         {"protocol", std::string(url.scheme()) + ":"},
      {"username", url.username()}, {"password", url.password()},
      {"hostname", url.hostname()}, {"port", url.port() ? std::to_string(*url.port()) : ""},
      {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},         {"origin", url.origin()},
  };
}

nlohmann::json run(const nlohmann::json& item) {
  const std::string input = item.contains("hex") ? from_hex(item.at("hex").get<std::string>())
                                                 : item.at("input").get<std::string>();
  std::optional<Url> base;
  if (item.contains("base")) {
    auto parsed = Url::parse(item.at("base").get<std::string>());
    if (!parsed)
      return {{"failure", true}, {"error", "base: " + std::string(url_error_text(parsed.error()))}};
    base = std::move(*parsed);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url)
    return {{"failure", true}, {"error", std::string(url_error_text(url.error()))}};
  return describe(*url);
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    std::ifstream file(argv[1], std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  const auto items = nlohmann::json::parse(text, nullptr, false);
  if (!items.is_array()) {
    std::cerr << "url_tool: expected a JSON array\n";
    return 2;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items)
    out.push_back(run(item));
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
