#include "quorbel/config/window_policy.hpp"

#include <algorithm>
#include <optional>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::config {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '[' ||
         c == ']' || c == ':';
}

// "http(s)://host[:port]" in lower case: nothing a policy could read as
// another directive or source.
bool is_origin(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("https://"))
    rest = text.substr(8);
  else if (text.starts_with("http://"))
    rest = text.substr(7);
  else
    return false;
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), is_host_char);
}

void append_sources(std::string& policy, std::span<const std::string> sources) {
  for (const std::string& source : sources)
    policy += " " + source;
}

// The inline scripts' hashes of every page, each once.
std::vector<std::string> inline_hashes(const EmbeddedFiles& files, std::string_view only_page) {
  std::vector<std::string> hashes;
  for (const auto& page : files.page_script_hashes()) {
    if (!only_page.empty() && page.page != only_page)
      continue;
    for (const std::string_view hash : page.hashes)
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end())
        hashes.emplace_back(hash);
  }
  return hashes;
}

}  // namespace

std::expected<WindowSources, PolicyError> read_window_sources(std::string_view json) {
  auto parsed = base::parse_strict_json(json);
  if (!parsed || !parsed->is_object())
    return std::unexpected(PolicyError{"the window's sources are not a JSON object"});
  WindowSources sources;
  // Each list's origins, once each, in their order.
  const auto read_list = [&parsed](const char* member, std::string_view kind,
                                   std::vector<std::string>& into) -> std::optional<PolicyError> {
    const auto list = parsed->find(member);
    if (list == parsed->end())
      return std::nullopt;
    if (!list->is_array())
      return PolicyError{"the window's " + std::string(kind) + " sources are not a list"};
    for (const auto& origin : *list) {
      if (!origin.is_string() || !is_origin(origin.get<std::string>()))
        return PolicyError{"not an origin: " + origin.dump()};
      if (std::find(into.begin(), into.end(), origin.get<std::string>()) == into.end())
        into.push_back(origin.get<std::string>());
    }
    return std::nullopt;
  };
  if (auto failed = read_list("connect", "connect", sources.connect))
    return std::unexpected(*failed);
  if (auto failed = read_list("images", "image", sources.images))
    return std::unexpected(*failed);
  const auto bot_check = parsed->find("botCheck");
  if (bot_check != parsed->end()) {
    if (!bot_check->is_string() || !is_origin(bot_check->get<std::string>()))
      return std::unexpected(PolicyError{"not an origin: " + bot_check->dump()});
    sources.bot_check_script_origin = bot_check->get<std::string>();
  }
  return sources;
}

std::string app_window_policy(const EmbeddedFiles& files, const WindowSources& sources,
                              std::span<const std::string> extra_sources) {
  // Nothing loads but what a directive names: every kind of load the app
  // makes, from the origins its settings name.
  std::string policy = "default-src 'none'; script-src 'self'";
  append_sources(policy, inline_hashes(files, {}));
  // data: and blob: addresses are the page's own bytes (its symbols,
  // photos), no connection.
  policy += "; worker-src 'self'; connect-src 'self' data: blob:";
  append_sources(policy, sources.connect);
  append_sources(policy, extra_sources);
  // Map tiles and pictures, the topographic map, and photos, floor plans and
  // recordings from the storage: only the origins that serve them, so that
  // an injected style cannot carry a field's value to the backend or
  // another service the pages connect to.
  for (const char* kind : {"img-src", "media-src"}) {
    policy += std::string("; ") + kind + " 'self' data: blob:";
    append_sources(policy, sources.images);
    append_sources(policy, extra_sources);
  }
  // The app's style sheets and fonts are its own; its components and editor
  // set styles of their own in the page.
  policy += "; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
  // Frames: the app's own files (the agreement's PDF) and the two frames'
  // origins, none of the app's pages.
  policy += "; frame-src blob: ";
  policy += kBotCheckFrameOrigin;
  policy += " ";
  policy += kMapsFrameOrigin;
  policy += "; manifest-src 'self'; form-action 'self'; object-src 'none'; base-uri 'self'";
  return policy;
}

std::string bot_check_frame_policy(const EmbeddedFiles& files, const WindowSources& sources,
                                   std::span<const std::string> extra_sources) {
  std::string policy = "default-src 'none'; script-src";
  append_sources(policy, inline_hashes(files, kBotCheckFramePage));
  std::vector<std::string> vendor;
  if (!sources.bot_check_script_origin.empty())
    vendor.push_back(sources.bot_check_script_origin);
  vendor.insert(vendor.end(), extra_sources.begin(), extra_sources.end());
  append_sources(policy, vendor);
  policy += "; frame-src";
  append_sources(policy, vendor);
  policy += "; connect-src";
  append_sources(policy, vendor);
  policy += "; style-src 'unsafe-inline'; img-src data:; base-uri 'none'";
  return policy;
}

std::string maps_frame_policy(const EmbeddedFiles& files,
                              std::span<const std::string> extra_sources) {
  // The hosts the web map API loads its code, tiles, styles and fonts from
  // and talks to; it evaluates code it fetched and draws in blob: workers.
  std::string policy = "default-src 'none'; script-src";
  append_sources(policy, inline_hashes(files, kMapsFramePage));
  policy +=
      " 'unsafe-eval' blob: https://*.googleapis.com https://*.gstatic.com https://*.google.com "
      "https://*.ggpht.com https://*.googleusercontent.com";
  append_sources(policy, extra_sources);
  policy +=
      "; img-src data: blob: https://*.googleapis.com https://*.gstatic.com https://*.google.com "
      "https://*.googleusercontent.com";
  append_sources(policy, extra_sources);
  policy +=
      "; connect-src data: blob: https://*.googleapis.com https://*.google.com "
      "https://*.gstatic.com";
  append_sources(policy, extra_sources);
  policy +=
      "; style-src 'unsafe-inline' https://fonts.googleapis.com; font-src "
      "https://fonts.gstatic.com; worker-src blob:; base-uri 'none'";
  return policy;
}

}  // namespace quorbel::config
