/*
 * Keeps the updater's settings and state as two small JSON files, and creates the random install
 * id. Loading passes through load_record, which reads the file, checks its size, parses it and
 * moves unreadable content aside, so that a damaged file leads to default values instead of
 * blocking later runs. Saving builds the text by hand and replaces the file through write_text.
 * The parse and text functions are pairs: a field added to one has to be added to the other.
 */
#include "quorbel/service/updater_state.hpp"

#include <fcntl.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "quorbel/base/json_writer.hpp"
#include "quorbel/base/record_reader.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/text.hpp"

namespace quorbel::service {

using nlohmann::json;
using platform::IoError;
using platform::IoKind;

namespace {

std::expected<json, std::string> parse_object(std::string_view text, std::string_view record) {
  auto parsed = base::parse_strict_json(text);
  if (!parsed)
    return std::unexpected(parsed.error().text);
  if (!parsed->is_object())
    return std::unexpected(std::string(record) + " is not a JSON object");
  return std::move(*parsed);
}

// The field reads return plain values, and a problem comes out at finish, so the attempt must not
// be used before that call.
std::expected<Attempt, base::JsonError> read_attempt(const json& value) {
  base::RecordReader reader(value, "the attempt");
  Attempt attempt;
  attempt.version = reader.text("version");
  attempt.unix_secs = reader.unsigned64("unix_secs");
  const std::uint64_t count = reader.unsigned64("count");
  // Tested before the cast below, which would silently turn 4294967296 into 0.
  if (count > std::numeric_limits<std::uint32_t>::max())
    reader.fail("count", "must fit 32 bits");
  attempt.count = static_cast<std::uint32_t>(count);
  return reader.finish(std::move(attempt));
}

void append_text_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value)
    base::append_json_string(out, *value);
  else
    out += "null";
}

// Missing is its own outcome; any other failure is an error.
std::expected<std::optional<std::string>, IoError> read_small_file(
    const std::filesystem::path& path) {
  // With O_NOFOLLOW a link at this path fails to open, and that is an error, not a missing file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT)
      return std::optional<std::string>();
    return std::unexpected(IoError::from_errno(errno));
  }
  // One byte more than the limit is requested, so that load_record can tell a file of exactly the
  // permitted size from a larger one without reading all of it.
  auto bytes = platform::read_all(fd.get(), kUpdaterFileLimit + 1);
  if (!bytes)
    return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

// Reads `name` of the folder with `parse`; a missing file, or one moved aside
// as unreadable, gives nothing.
template <class Record, class Parse>
std::expected<std::optional<Record>, IoError> load_record(const std::filesystem::path& folder,
                                                          std::string_view name,
                                                          std::string_view aside_name, Parse parse,
                                                          const EventReporter& report) {
  const auto path = folder / name;
  auto bytes = read_small_file(path);
  if (!bytes)
    return std::unexpected(bytes.error());
  if (!*bytes)
    return std::optional<Record>();
  // An oversized file is never parsed. It becomes the same kind of error as bad JSON, so both take
  // the path below that moves the file aside.
  std::expected<Record, std::string> parsed =
      (*bytes)->size() > kUpdaterFileLimit
          ? std::expected<Record, std::string>(
                std::unexpect,
                "the file is larger than " + std::to_string(kUpdaterFileLimit) + " bytes")
          : parse(**bytes);
  if (parsed)
    return std::optional<Record>(std::move(*parsed));
  // Reported before the rename, so the reason is known even if the rename fails.
  report(EventKind::Warning,
         "Starting over " + path.string() + ", which is unreadable: " + parsed.error());
  std::error_code error;
  // An earlier file under the aside name is replaced, so at most the latest unreadable one is
  // kept. If the rename fails, loading fails too; otherwise the caller would start from defaults
  // and its next save would overwrite the content that was to be kept.
  std::filesystem::rename(path, folder / aside_name, error);
  if (error)
    return std::unexpected(IoError::os(error.value(), error.message()));
  return std::optional<Record>();
}

std::expected<void, IoError> write_text(const std::filesystem::path& path,
                                        const std::string& text) {
  // The span merely views the text, which therefore has to live until the write returns.
  return platform::write_file_atomically(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto root = parse_object(text, "the settings");
  if (!root)
    return std::unexpected(root.error());
  base::RecordReader reader(*root, "the settings");
  Settings settings;
  if (const json* every = reader.required("every_minute")) {
    // Tested by hand so that other types are refused, not converted: 1 or "true" is an error.
    if (every->is_boolean())
      settings.every_minute = every->get<bool>();
    else
      reader.fail("every_minute", "must be a boolean");
  }
  settings.manifest_url = reader.text_or_null("manifest_url");
  auto read = reader.finish(std::move(settings));
  if (!read)
    return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

std::expected<State, std::string> parse_state(std::string_view text) {
  auto root = parse_object(text, "the state");
  if (!root)
    return std::unexpected(root.error());
  base::RecordReader reader(*root, "the state");
  State state;
  state.install_id = reader.text_or_null("install_id");
  // An absent attempt and a null one both mean that there is none; state_text writes null in that
  // case.
  if (const json* attempt = reader.find("attempt"); attempt && !attempt->is_null())
    state.attempt = reader.nested("attempt", read_attempt);
  state.last_failure = reader.text_or_null("last_failure");
  auto read = reader.finish(std::move(state));
  if (!read)
    return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

std::string settings_text(const Settings& settings) {
  std::string out = "{\n  \"every_minute\": ";
  out += settings.every_minute ? "true" : "false";
  out += ",\n  \"manifest_url\": ";
  append_text_or_null(out, settings.manifest_url);
  out += "\n}";
  return out;
}

// Writes the fields in a fixed order and includes the empty ones as null, so a default State
// becomes an object with three nulls. Strings go through append_json_string for quoting, while the
// numbers are plain digits.
std::string state_text(const State& state) {
  std::string out = "{\n  \"install_id\": ";
  append_text_or_null(out, state.install_id);
  out += ",\n  \"attempt\": ";
  if (const auto& attempt = state.attempt) {
    out += "{\n    \"version\": ";
    base::append_json_string(out, attempt->version);
    out += ",\n    \"unix_secs\": " + std::to_string(attempt->unix_secs);
    out += ",\n    \"count\": " + std::to_string(attempt->count);
    out += "\n  }";
  } else {
    out += "null";
  }
  out += ",\n  \"last_failure\": ";
  append_text_or_null(out, state.last_failure);
  out += "\n}";
  return out;
}

std::expected<Settings, IoError> load_settings(const std::filesystem::path& updater_folder,
                                               const EventReporter& report) {
  auto loaded = load_record<Settings>(updater_folder, "settings.json", "settings.unreadable",
                                      parse_settings, report);
  if (!loaded)
    return std::unexpected(loaded.error());
  // A missing file and one just moved aside both end here as default settings; the file is not
  // written back.
  return loaded->value_or(Settings{});
}

std::expected<State, IoError> load_update_state(const std::filesystem::path& updater_folder,
                                                const EventReporter& report) {
  auto loaded =
      load_record<State>(updater_folder, "state.json", "state.unreadable", parse_state, report);
  if (!loaded)
    return std::unexpected(loaded.error());
  // A default State has no install id, so after a lost state file check_for_updates creates a new
  // one.
  return loaded->value_or(State{});
}

std::expected<void, IoError> save_settings(const std::filesystem::path& updater_folder,
                                           const Settings& settings) {
  return write_text(updater_folder / "settings.json", settings_text(settings));
}

// Takes the path of the file itself, unlike save_settings, which takes the folder and adds the
// name.
std::expected<void, IoError> save_update_state(const std::filesystem::path& path,
                                               const State& state) {
  return write_text(path, state_text(state));
}

std::expected<std::string, IoError> new_install_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than requested or be interrupted by a signal. If the first
    // call gives 10 bytes, the next asks for 6 and writes them from offset 10; an interrupted call
    // is repeated with nothing counted.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return hex_text(bytes);
}

}  // namespace quorbel::service
