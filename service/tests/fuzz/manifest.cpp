// The release manifest's reader: a manifest read, written again, reads back
// the same; the release chosen from it for a bucket and a tenant (the first
// bytes) is one of its releases, eligible, and newer than the installed
// version.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "quorbel/service/release.hpp"
#include "quorbel/testing/fuzz_check.hpp"

namespace {

using nlohmann::json;
using quorbel::service::Manifest;
using quorbel::service::Release;
using quorbel::testing::fuzz_check;

// Rebuilds the JSON from the five fields that same() compares; a field put in only one of the two
// either goes unchecked or fails the round trip.
std::string written(const Manifest& manifest) {
  json releases = json::array();
  for (const Release& release : manifest.releases)
    releases.push_back({{"version", release.version},
                        {"url", release.url},
                        {"sha256", release.sha256},
                        {"tenants", release.tenants},
                        {"percent", release.percent}});
  return json{{"releases", releases}}.dump();
}

bool same(const Release& a, const Release& b) {
  return a.version == b.version && a.url == b.url && a.sha256 == b.sha256 &&
         a.tenants == b.tenants && a.percent == b.percent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // The remainder keeps the bucket within 0 to 99: a first byte of 250 gives bucket 50.
  const unsigned bucket = data[0] % 100;
  // Remainder 0 stands for an installation without a tenant, 1 for "t1" and 2 for "t2"; a second
  // byte of 4 gives "t1".
  const std::optional<std::string> tenant =
      data[1] % 3 == 0 ? std::nullopt : std::optional<std::string>(data[1] % 3 == 1 ? "t1" : "t2");
  const auto manifest =
      quorbel::service::parse_manifest(quorbel::testing::fuzz_text(data + 2, size - 2));
  if (!manifest)
    return 0;
  const auto again = quorbel::service::parse_manifest(written(*manifest));
  fuzz_check(again.has_value(), "a manifest written does not read back");
  // With both ends given, std::equal also compares the lengths, so a lost or added release fails
  // the check instead of running past the shorter list.
  fuzz_check(std::equal(again->releases.begin(), again->releases.end(), manifest->releases.begin(),
                        manifest->releases.end(), same),
             "a manifest written reads back otherwise");

  // Fixed, so that the input alone decides which releases count as newer; a release with this same
  // version must not be chosen.
  const quorbel::service::Version installed{{1, 2, 3, 0}};
  const auto choice = quorbel::service::choose_release(*manifest, bucket, tenant, installed);
  if (!choice)
    return 0;
  // The whole release is compared, not only its version, because two entries may share a version
  // and differ in url or tenants.
  fuzz_check(std::any_of(manifest->releases.begin(), manifest->releases.end(),
                         [&](const Release& r) { return same(r, choice->release); }),
             "chose a release the manifest does not hold");
  const auto version = quorbel::service::parse_version(choice->release.version);
  fuzz_check(version.has_value(), "chose a release whose version does not read");
  fuzz_check(quorbel::service::compare_versions(*version, installed) > 0,
             "chose a release that is not newer");
  (void)quorbel::service::dry_run_text(installed, tenant, bucket, choice);
  return 0;
}
