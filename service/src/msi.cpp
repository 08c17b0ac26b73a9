/*
 * Reads the ProductVersion property out of an MSI package through libmsi and parses it.
 * read_package_version opens the database read-only, runs one query, fetches one row and takes its
 * text, with each step depending on the one before. Smart pointers release the libmsi objects on
 * every return path, and a failure comes back as a text naming its step.
 */
#include "quorbel/service/msi.hpp"

#include <libmsi.h>

#include <memory>

namespace quorbel::service {
namespace {

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// g_error_free needs a real error; unique_ptr skips the deleter when it holds null.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// The system text of the Windows Installer codes the version read can meet.
constexpr const char* kNoMoreItems = "No more data is available. (os error 259)";
constexpr const char* kMoreData = "More data is available. (os error 234)";

// Takes ownership of the error and frees it, so the caller must not use it afterwards. A null
// error gives "unknown failure".
std::string failed(std::string_view step, GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  std::string text = owned && owned->message ? owned->message : "unknown failure";
  return std::string(step) + " failed: " + text;
}

// UTF-16 units of a UTF-8 text: one per character, two above U+FFFF.
std::size_t utf16_length(std::string_view text) {
  // Continuation bytes (10xxxxxx) are skipped and lead bytes counted: "é" has two bytes and gives
  // 1, while an emoji with the lead byte 0xF0 gives 2.
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80)
      units += byte >= 0xf0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::expected<Version, std::string> read_package_version(const std::filesystem::path& package) {
  // Shared by the calls below. GLib wants it null on entry, which holds because each step that
  // sets it returns at once.
  GError* error = nullptr;
  GObjectPtr<LibmsiDatabase> database(
      libmsi_database_new(package.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
  if (!database)
    return std::unexpected(failed("opening the package", error));
  GObjectPtr<LibmsiQuery> query(libmsi_query_new(
      database.get(), "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'",
      &error));
  if (!query)
    return std::unexpected(failed("querying the package", error));
  if (!libmsi_query_execute(query.get(), nullptr, &error))
    return std::unexpected(failed("querying the package", error));
  GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &error));
  if (!record) {
    // No row and no error means that the package has no ProductVersion.
    if (error != nullptr)
      return std::unexpected(failed("reading the package's version", error));
    return std::unexpected(std::string("reading the package's version failed: ") + kNoMoreItems);
  }
  // The returned string is the caller's to free with g_free; record fields count from 1.
  std::unique_ptr<gchar, decltype(&g_free)> value(libmsi_record_get_string(record.get(), 1),
                                                  &g_free);
  libmsi_query_close(query.get(), nullptr);
  if (!value)
    return std::unexpected(std::string("reading the package's version failed: ") + kNoMoreItems);
  const std::string text = value.get();
  // The read's buffer holds 63 characters and the terminator.
  if (utf16_length(text) > 63)
    return std::unexpected(std::string("reading the package's version failed: ") + kMoreData);
  return parse_version(text);
}

}  // namespace quorbel::service
