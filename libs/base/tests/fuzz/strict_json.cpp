// The strict JSON reader on any bytes: what it accepts is one well-formed
// value with no member named twice (checked by nlohmann's SAX reader, which
// sees every member), no NUL byte, no byte order mark and only UTF-8 texts,
// and its compact form reads back as the same value.
#include "quorbel/base/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

#include "quorbel/testing/fuzz_check.hpp"

namespace {

using nlohmann::json;
using quorbel::testing::fuzz_check;

// Counts members per object on the raw event stream; the DOM keeps one.
struct DuplicateFinder : nlohmann::json_sax<json> {
  std::vector<std::set<std::string>> open;
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!open.back().insert(name).second)
      duplicate = true;
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorbel::testing::fuzz_text(data, size);
  const auto parsed = quorbel::base::parse_strict_json(text);
  if (!parsed) {
    fuzz_check(!parsed.error().text.empty(), "a refusal without a reason");
    return 0;
  }
  fuzz_check(text.find('\0') == std::string_view::npos, "accepted a NUL byte");
  fuzz_check(!text.starts_with("\xEF\xBB\xBF"), "accepted a byte order mark");
  fuzz_check(quorbel::base::is_valid_utf8(text), "accepted ill-formed UTF-8");
  fuzz_check(quorbel::testing::texts_are_utf8(*parsed), "a text read is not UTF-8");

  DuplicateFinder finder;
  const bool well_formed = json::sax_parse(text.begin(), text.end(), &finder);
  fuzz_check(well_formed, "accepted what the SAX reader refuses");
  fuzz_check(!finder.duplicate, "accepted a member named twice");

  const std::string written = parsed->dump();
  const auto again = quorbel::base::parse_strict_json(written);
  fuzz_check(again.has_value(), "its own compact form does not read back");
  fuzz_check(*again == *parsed, "its compact form reads back as another value");
  fuzz_check(again->dump() == written, "the compact form is not stable");
  return 0;
}
