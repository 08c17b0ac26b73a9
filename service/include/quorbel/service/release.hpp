// Release choice: versions, the release manifest and how it is fetched, the
// staged rollout (buckets and tenant lists), the retry rule and the dry run's
// report, and whether the desktop program runs.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorbel/net/http_client.hpp"
#include "quorbel/service/updater_state.hpp"

namespace quorbel::service {

// Major, minor, patch and a fourth part that never takes part in comparisons.
struct Version {
  std::array<std::uint32_t, 4> parts{};
};

// "invalid version {text}" on failure, the text as given.
std::expected<Version, std::string> parse_version(std::string_view text);
// Three parts when the fourth is 0 (1.2.0), else four (1.2.0.7).
std::string version_text(const Version& version);
// On the first three parts only.
std::strong_ordering compare_versions(const Version& a, const Version& b);

struct Release {
  std::string version;
  std::string url;
  std::string sha256;
  std::vector<std::string> tenants;
  std::uint8_t percent = 0;
};

struct Manifest {
  std::vector<Release> releases;
};

// Manifests and their download are capped at 1 MiB.
inline constexpr std::size_t kManifestLimit = 1048576;

// The manifest's JSON, strictly read.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The updater's HTTP client: the given whole-request limit and 30 s to
// connect; http and https only, no redirects, TLS always verified.
net::HttpClient updater_http_client(std::chrono::seconds timeout,
                                    const net::HttpClientOptions::TestSeams& seams);

// An "http://" or "https://" source is fetched (30 s), any other is read as a
// file; a leading UTF-8 byte-order mark is dropped. Failures read "cannot
// read the manifest {source}: {error}".
std::expected<Manifest, std::string> fetch_manifest(const std::string& source,
                                                    const net::HttpClientOptions::TestSeams& seams);

// SHA-256 of the install id's text, its first eight bytes big-endian, modulo
// 100.
unsigned rollout_bucket(std::string_view install_id);

struct Choice {
  Release release;
  Version version;
};

// The highest eligible release (the last among equals) when it is newer than
// the installed version.
std::optional<Choice> choose_release(const Manifest& manifest, unsigned bucket,
                                     const std::optional<std::string>& tenant,
                                     const Version& installed);

// The dry run's lines.
std::string dry_run_text(const Version& installed, const std::optional<std::string>& tenant,
                         unsigned bucket, const std::optional<Choice>& choice);

// Seconds to wait after `count` attempts of one version: 600 doubling, at most
// 604800.
std::uint64_t retry_wait(std::uint32_t count);

// True when the recorded attempt of `version` is recent enough that this run
// must not try again. An attempt dated after `now` counts as expired.
bool retry_pending(const std::optional<Attempt>& attempt, std::string_view version,
                   std::uint64_t now);
// The attempt to record before downloading `version` at `now`.
Attempt next_attempt(const std::optional<Attempt>& previous, std::string_view version,
                     std::uint64_t now);

// Whether a process of the desktop program runs, from the process list under
// `process_root` ("/proc"); true when the list cannot be read at all.
bool desktop_program_running(const std::filesystem::path& process_root);

}  // namespace quorbel::service
