/*
 * Decides which release an installation should update to and when a failed update may be tried
 * again. fetch_manifest reads a manifest from a URL or a file and parses it, and choose_release
 * picks the highest version offered to the installation's rollout bucket or tenant. next_attempt
 * records a try, and retry_pending compares that record with the clock to hold back the same
 * version for a growing time. A separate check scans the process list for the desktop program.
 */
#include "quorbel/service/release.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "quorbel/base/crypto.hpp"
#include "quorbel/base/record_reader.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::service {

using nlohmann::json;

namespace {

// The length of the Unicode white space character that `text` starts (or, with
// `at_end`, ends) with, or 0.
std::size_t white_space_length(std::string_view text, bool at_end) {
  static constexpr std::string_view kWide[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  if (text.empty())
    return 0;
  const char edge = at_end ? text.back() : text.front();
  if (edge == ' ' || (edge >= '\t' && edge <= '\r'))
    return 1;
  // These characters take two or three bytes in UTF-8, so the whole sequence is compared and its
  // full length returned. Removing single bytes would leave a broken character behind.
  for (const std::string_view wide : kWide) {
    if (at_end ? text.ends_with(wide) : text.starts_with(wide))
      return wide.size();
  }
  return 0;
}

// Each pass removes at least one byte and empty text gives 0, so both loops end.
std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_length(text, false))
    text.remove_prefix(n);
  while (const std::size_t n = white_space_length(text, true))
    text.remove_suffix(n);
  return text;
}

std::expected<std::vector<std::string>, base::JsonError> read_tenants(const json& value) {
  if (!value.is_array())
    return std::unexpected(base::JsonError{"must be an array of strings"});
  std::vector<std::string> tenants;
  for (const json& tenant : value) {
    if (!tenant.is_string())
      return std::unexpected(base::JsonError{"must be an array of strings"});
    tenants.push_back(tenant.get<std::string>());
  }
  return tenants;
}

std::expected<Release, base::JsonError> read_release(const json& value) {
  base::RecordReader reader(value, "the release");
  Release release;
  release.version = reader.text("version");
  release.url = reader.text("url");
  release.sha256 = reader.text("sha256");
  // Tenants and percent may be missing, in which case the defaults of Release stay.
  if (reader.find("tenants"))
    release.tenants = reader.nested("tenants", read_tenants);
  if (const json* percent = reader.find("percent")) {
    // Buckets run from 0 to 99, so any percent of 100 or more reaches every installation, and 0
    // reaches only listed tenants.
    if (!percent->is_number_unsigned() || percent->get<std::uint64_t>() > 255)
      reader.fail("percent", "must be an integer from 0 to 255");
    else
      release.percent = static_cast<std::uint8_t>(percent->get<std::uint64_t>());
  }
  return reader.finish(std::move(release));
}

// One bad entry fails the whole manifest, with its index counted from 0 in the error. A version
// that does not parse is not noticed here; choose_release skips that release.
std::expected<std::vector<Release>, base::JsonError> read_releases(const json& value) {
  if (!value.is_array())
    return std::unexpected(base::JsonError{"must be an array"});
  std::vector<Release> releases;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto release = read_release(value[i]);
    if (!release)
      return std::unexpected(
          base::JsonError{"entry " + std::to_string(i) + ": " + release.error().text});
    releases.push_back(std::move(*release));
  }
  return releases;
}

std::expected<std::string, std::string> fetch_manifest_bytes(
    const std::string& source, const net::HttpClientOptions::TestSeams& seams) {
  // Anything that does not start with one of these two prefixes, in lower case, is taken as a file
  // path.
  if (source.starts_with("https://") || source.starts_with("http://")) {
    const net::HttpClient client = updater_http_client(std::chrono::seconds(30), seams);
    std::string body;
    net::HttpRequest request;
    request.url = source;
    // At most the limit is read; the rest of a longer body is left unread.
    request.body_sink = [&body](long, std::string_view piece) {
      // No more than the remaining room is ever appended, so the subtraction cannot wrap below
      // zero. The sink returns false as soon as the limit is reached, even if the body ends
      // exactly there.
      const std::size_t room = kManifestLimit - body.size();
      body.append(piece.substr(0, room));
      return piece.size() < room;
    };
    auto response = client.perform(request);
    if (!response)
      return std::unexpected(response.error().text);
    // The body of an error answer is not a manifest, so the status is reported instead of a
    // confusing parse error.
    if (response->status >= 400 && response->status <= 599)
      return std::unexpected(net::http_status_error_text(response->status, source));
    return body;
  }
  platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(platform::IoError::from_errno(errno).text());
  auto bytes = platform::read_all(fd.get(), kManifestLimit);
  if (!bytes)
    return std::unexpected(bytes.error().text());
  return std::move(*bytes);
}

bool equal_folding_ascii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because this form of std::equal would otherwise read past the end
  // of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The executable's file name of one process: its link in the process list,
// else the name the kernel keeps for it.
std::optional<std::string> process_name(const std::filesystem::path& process) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(process / "exe", error);
  if (!error) {
    std::string name = target.filename().string();
    // Linux adds this 10-character suffix to the link when the executable has been removed or
    // replaced while it runs. Without the cut such a process would not match by name.
    if (name.ends_with(" (deleted)"))
      name.resize(name.size() - 10);
    return name;
  }
  // Reached when the link cannot be read, for example for lack of permission. The kernel ends this
  // name with a line feed, which is removed below.
  platform::UniqueFd fd(::open((process / "comm").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  auto comm = platform::read_all(fd.get(), 64);
  if (!comm)
    return std::nullopt;
  while (!comm->empty() && comm->back() == '\n')
    comm->pop_back();
  return *comm;
}

}  // namespace

// Reads one to four decimal parts separated by dots, with white space around them allowed. Parts
// not given keep their initial values. Signs, letters and empty parts, as in "1..2" or "1.", are
// invalid.
std::expected<Version, std::string> parse_version(std::string_view text) {
  const auto invalid = [&] { return std::unexpected("invalid version " + std::string(text)); };
  const std::string_view trimmed = trim_white_space(text);
  Version version;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = trimmed.find('.', start);
    const std::string_view part =
        trimmed.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Checking the index before the part is stored keeps a fifth part from being written past the
    // array.
    if (index == 4 || part.empty())
      return invalid();
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9')
        return invalid();
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so the 64-bit value stays small and cannot overflow however long
      // the part is.
      if (value > std::numeric_limits<std::uint32_t>::max())
        return invalid();
    }
    version.parts[index++] = static_cast<std::uint32_t>(value);
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return version;
}

std::string version_text(const Version& version) {
  const std::size_t shown = version.parts[3] != 0 ? 4 : 3;
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0)
      text.push_back('.');
    text.append(std::to_string(version.parts[i]));
  }
  return text;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a.parts[i] != b.parts[i])
      return a.parts[i] <=> b.parts[i];
  }
  return std::strong_ordering::equal;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto parsed = base::parse_strict_json(text);
  if (!parsed)
    return std::unexpected(parsed.error().text);
  base::RecordReader reader(*parsed, "the manifest");
  Manifest manifest;
  manifest.releases = reader.nested("releases", read_releases);
  auto read = reader.finish(std::move(manifest));
  if (!read)
    return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

// The timeout given covers the whole request; connecting has its own fixed limit of 30 seconds.
net::HttpClient updater_http_client(std::chrono::seconds timeout,
                                    const net::HttpClientOptions::TestSeams& seams) {
  net::HttpClientOptions options;
  options.request_timeout = timeout;
  options.connect_timeout = std::chrono::seconds(30);
  options.seams = seams;
  return net::HttpClient(std::move(options));
}

std::expected<Manifest, std::string> fetch_manifest(
    const std::string& source, const net::HttpClientOptions::TestSeams& seams) {
  const auto failed = [&](const std::string& error) {
    return std::unexpected("cannot read the manifest " + source + ": " + error);
  };
  auto bytes = fetch_manifest_bytes(source, seams);
  if (!bytes)
    return failed(bytes.error());
  std::string_view text = *bytes;
  // A UTF-8 byte order mark, which some editors write, is not part of the JSON text and is removed
  // before parsing.
  if (text.starts_with("\xef\xbb\xbf"))
    text.remove_prefix(3);
  auto manifest = parse_manifest(text);
  if (!manifest)
    return failed(manifest.error());
  return std::move(*manifest);
}

// Takes the first 8 digest bytes as a big-endian number modulo 100. If they end in 1, 44 after six
// zeros, the number is 300 and the bucket 0. The same id always gives the same bucket, so raising
// a release's percent adds installations without removing any.
unsigned rollout_bucket(std::string_view install_id) {
  const base::Sha256Digest digest = base::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(install_id.data()), install_id.size()));
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 8; ++i)
    number = (number << 8) | digest[i];
  return static_cast<unsigned>(number % 100);
}

// A release is offered if the bucket is below its percent or the tenant is listed. With bucket 42
// and 1.2.0 installed, 1.3.0 at 10 percent is passed over and 1.2.5 at 100 percent is chosen.
std::optional<Choice> choose_release(const Manifest& manifest, unsigned bucket,
                                     const std::optional<std::string>& tenant,
                                     const Version& installed) {
  std::optional<Choice> best;
  for (const Release& release : manifest.releases) {
    const bool listed = tenant && std::find(release.tenants.begin(), release.tenants.end(),
                                            *tenant) != release.tenants.end();
    if (!(bucket < release.percent || listed))
      continue;
    auto version = parse_version(release.version);
    if (!version)
      continue;
    // With equal versions the later entry in the manifest wins.
    if (!best || compare_versions(*version, best->version) >= 0)
      best = Choice{release, *version};
  }
  // Equal or older versions are not returned, so this never leads to a downgrade.
  if (best && compare_versions(best->version, installed) > 0)
    return best;
  return std::nullopt;
}

std::string dry_run_text(const Version& installed, const std::optional<std::string>& tenant,
                         unsigned bucket, const std::optional<Choice>& choice) {
  std::string text = "Installed " + version_text(installed) + ", tenant " +
                     tenant.value_or("unknown") + ", bucket " + std::to_string(bucket) + "\n";
  if (choice)
    text +=
        "Would install " + version_text(choice->version) + " from " + choice->release.url + "\n";
  else
    text += "Up to date\n";
  return text;
}

// The wait in seconds doubles with each attempt: 600 for the first, 1200 for the second, and from
// the eleventh on the cap of 604800, which is seven days. Limiting the shift to 20 keeps large
// counts from overflowing before the cap applies.
std::uint64_t retry_wait(std::uint32_t count) {
  const std::uint32_t n = count == 0 ? 0 : std::min<std::uint32_t>(count - 1, 20);
  return std::min<std::uint64_t>(600ull << n, 604800);
}

bool retry_pending(const std::optional<Attempt>& attempt, std::string_view version,
                   std::uint64_t now) {
  if (!attempt || attempt->version != version)
    return false;
  // Dated in the future: the clock was set back, so the wait counts as over
  // rather than blocking updates until the clock catches up.
  if (attempt->unix_secs > now)
    return false;
  // The check above ensures that this unsigned subtraction cannot wrap. An attempt at 1000 with
  // count 2 is pending up to 2199 and over at 2200.
  return now - attempt->unix_secs < retry_wait(attempt->count);
}

Attempt next_attempt(const std::optional<Attempt>& previous, std::string_view version,
                     std::uint64_t now) {
  Attempt attempt;
  attempt.version = std::string(version);
  attempt.unix_secs = now;
  // Another version starts again at 1. For the same version the count rises but stays at
  // UINT32_MAX, since wrapping to 0 would bring back the shortest wait.
  attempt.count = previous && previous->version == version && previous->count < UINT32_MAX
                      ? previous->count + 1
                      : (previous && previous->version == version ? previous->count : 1);
  return attempt;
}

bool desktop_program_running(const std::filesystem::path& process_root) {
  DIR* list = ::opendir(process_root.c_str());
  // If the process list cannot be opened, the program is reported as running, because its absence
  // cannot be shown.
  if (list == nullptr)
    return true;
  bool running = false;
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    // Only directories with all-digit names stand for processes; the other entries are skipped.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const auto executable = process_name(process_root / std::string(name));
    // A process that ends during the scan may have no readable name and is passed over.
    if (executable && equal_folding_ascii(*executable, platform::kDesktopProgramName)) {
      running = true;
      break;
    }
  }
  ::closedir(list);
  return running;
}

}  // namespace quorbel::service
