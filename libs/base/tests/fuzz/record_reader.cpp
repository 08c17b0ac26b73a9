// The record reader over a record of every kind of member it reads: a record
// it reads, written again, reads back the same, and its error texts never
// carry a member's value.
#include "quorbel/base/record_reader.hpp"

#include <optional>
#include <string>

#include "quorbel/testing/fuzz_check.hpp"

namespace {

using nlohmann::json;
using quorbel::base::JsonError;
using quorbel::base::RecordReader;
using quorbel::testing::fuzz_check;

struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  std::string text;
  std::optional<std::string> note;
  bool flag = false;
  std::uint64_t count = 0;
  Inner inner;
  bool operator==(const Outer&) const = default;
};

std::expected<Inner, JsonError> read_inner(const json& value) {
  RecordReader reader(value, "Inner");
  Inner inner;
  inner.name = reader.text("name");
  return reader.finish(std::move(inner));
}

std::expected<Outer, JsonError> read_outer(const json& value) {
  RecordReader reader(value, "Outer");
  Outer outer;
  outer.text = reader.text("text");
  outer.note = reader.text_or_null("note");
  outer.flag = reader.boolean_or("flag", false);
  outer.count = reader.unsigned64("count");
  outer.inner = reader.nested("inner", read_inner);
  return reader.finish(std::move(outer));
}

json written(const Outer& outer) {
  json value = {{"text", outer.text},
                {"flag", outer.flag},
                {"count", outer.count},
                {"inner", {{"name", outer.inner.name}}}};
  value["note"] = outer.note ? json(*outer.note) : json(nullptr);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = quorbel::base::parse_strict_json(quorbel::testing::fuzz_text(data, size));
  if (!parsed)
    return 0;
  const auto read = read_outer(*parsed);
  if (!read) {
    fuzz_check(read.error().text.starts_with("Outer: "), "an error that does not name the record");
    // No text member's value reaches the error: where the text holds a value, the
    // same record with another value of that length gives the same text (a value
    // may spell out part of a fixed text by chance).
    for (const char* name : {"text", "note"}) {
      const auto found = parsed->find(name);
      if (found == parsed->end() || !found->is_string())
        continue;
      const auto& value = found->get_ref<const std::string&>();
      if (value.size() <= 8 || read.error().text.find(value) == std::string::npos)
        continue;
      json other = *parsed;
      other[name] = std::string(value.size(), value.front() == 'x' ? 'y' : 'x');
      const auto again = read_outer(other);
      fuzz_check(!again && again.error().text == read.error().text,
                 "an error text quotes a member's value");
    }
    return 0;
  }
  const auto count = parsed->find("count");
  fuzz_check(count->is_number_unsigned(), "read a count that is not a non-negative integer");
  const auto again = quorbel::base::parse_strict_json(written(*read).dump());
  fuzz_check(again.has_value(), "a record written does not parse");
  const auto back = read_outer(*again);
  fuzz_check(back.has_value() && *back == *read, "a record written reads back otherwise");
  return 0;
}
