/*
 * Checks how the vault's saved record is read from JSON and written back. Fixture files go through
 * parse_saved and are compared with an expected Saved or with part of the error text. The writing
 * tests compare write_saved with exact text, so member order, nulls and spacing are part of the
 * format. Older layouts are accepted when reading, but writing gives the new layout only.
 */
#include "quorbel/service/vault_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

// Returns the file's text unchanged, since some cases depend on exact bytes, such as a NUL or
// invalid UTF-8.
std::string fixture(const std::string& name) {
  return quorbel::testing::read_text(std::filesystem::path(QUORBEL_SERVICE_FIXTURES) / "vault" /
                                     name);
}

// An enrollment with the three required texts only; device name, tenant id and tenant name stay
// empty.
SavedEnrollment enrollment(std::string credential, std::string key_name) {
  return {std::move(credential), "https://api.quorbel.no", std::move(key_name), {}, {}, {}};
}

struct ReadCase {
  const char* file;
  std::optional<Saved> expected;  // none: the file is refused
  // Looked for anywhere in the error. The empty default would match every error, so refused files
  // should name a part.
  const char* error_part = "";
};

// GoogleTest finds this by argument-dependent lookup and shows the file's name in its messages.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.file;
}

class VaultFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(VaultFileRead, ReadsByTheRules) {
  const ReadCase& c = GetParam();
  const auto parsed = parse_saved(fixture(c.file));
  if (c.expected) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *c.expected);
  } else {
    ASSERT_FALSE(parsed) << c.file;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

// The expected result for an old layout once its tenant has moved into the enrollment; the
// separate old tenant at the end is then empty.
Saved with_tenant(SavedEnrollment e, std::optional<std::string> tenant) {
  e.tenant_id = std::move(tenant);
  return {std::move(e), false, {}};
}

// The old-layout rows show the rule for the tenant: an outer one fills an enrollment without its
// own (t-old), the enrollment's own one wins (t-own), and without an enrollment the outer one is
// kept in the last member.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, VaultFileRead,
    ::testing::Values(ReadCase{"no-removed.json", Saved{}},
                      ReadCase{"enrolled.json",
                               Saved{SavedEnrollment{"cred-1", "https://api.quorbel.no",
                                                     "Quorbel.Machine.1700000000000000000",
                                                     "Engine 1", "t-1", "Fire North"},
                                     false,
                                     {}}},
                      ReadCase{"old-layout-top-tenant.json",
                               with_tenant(enrollment("cred-1", "Quorbel.Machine.1"), "t-old")},
                      ReadCase{"old-layout-both-tenants.json",
                               with_tenant(enrollment("cred-1", "Quorbel.Machine.1"), "t-own")},
                      ReadCase{"old-layout-not-enrolled.json", Saved{{}, true, "t-old"}},
                      ReadCase{"unknown-members.json", Saved{enrollment("c", "k"), true, {}}},
                      ReadCase{"whitespace.json", Saved{{}, true, {}}},
                      ReadCase{"explicit-nulls.json", Saved{enrollment("c", "k"), false, {}}},
                      ReadCase{"missing-key-name.json", {}, "key_name"},
                      ReadCase{"missing-credential-id.json", {}, "credential_id"},
                      ReadCase{"missing-origin.json", {}, "origin"},
                      ReadCase{"empty.json", {}, "line 1, column 1"},
                      ReadCase{"trailing-text.json", {}, "line 1, column 36: syntax error"},
                      ReadCase{"two-values.json", {}, "parse error"},
                      ReadCase{"truncated.json", {}, "parse error"},
                      ReadCase{"duplicate-removed.json", {}, "duplicate member \"removed\""},
                      ReadCase{"duplicate-enrollment.json", {}, "duplicate member \"enrollment\""},
                      ReadCase{"duplicate-inner.json", {}, "duplicate member \"credential_id\""},
                      ReadCase{"removed-not-boolean.json", {}, "removed"},
                      ReadCase{"credential-id-number.json", {}, "credential_id"},
                      ReadCase{"enrollment-text.json", {}, "enrollment"},
                      ReadCase{"array-form.json", {}, "not a JSON object"},
                      ReadCase{"invalid-utf8.json", {}, "parse error"},
                      ReadCase{"nul-after-value.json", {}, "unexpected NUL byte"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
      // GoogleTest allows only letters, digits and underscores here, and names must be unique:
      // "old-layout-top-tenant.json" becomes "old_layout_top_tenant".
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& c : name)
        if (c == '-')
          c = '_';
      return name;
    });

TEST(VaultFileWrite, IsCompactInDeclarationOrderWithNulls) {
  EXPECT_EQ(write_saved(Saved{}), R"({"enrollment":null,"removed":false})");
  // The old tenant is left out of the text, so without an enrollment it does not survive a save.
  EXPECT_EQ(write_saved(Saved{{}, true, "t-old"}), R"({"enrollment":null,"removed":true})");
  EXPECT_EQ(write_saved(Saved{enrollment("c", "k"), false, {}}), fixture("explicit-nulls.json"));
  // Reading and writing back must reproduce the file byte for byte.
  EXPECT_EQ(write_saved(*parse_saved(fixture("enrolled.json"))), fixture("enrolled.json"));
}

TEST(VaultFileWrite, AnOlderLayoutIsWrittenInTheNewOne) {
  const auto saved = parse_saved(fixture("old-layout-top-tenant.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(write_saved(*saved),
            R"({"enrollment":{"credential_id":"cred-1","origin":"https://api.quorbel.no",)"
            R"("key_name":"Quorbel.Machine.1","device_name":null,"tenant_id":"t-old",)"
            R"("tenant_name":null},"removed":false})");
}

TEST(VaultFileWrite, TextsAreEscapedAndReadBack) {
  // A quote, a backslash, a two-byte UTF-8 letter, a newline and a control character; the tenant
  // has a name but no id, so each must be kept on its own.
  Saved saved{
      SavedEnrollment{"c\"1\\", "https://api.quorbel.no", "k", "Bil \xc3\xa6\n\x01", {}, "T"},
      false,
      {}};
  const std::string text = write_saved(saved);
  // The newline must appear as an escape, so the record stays on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto back = parse_saved(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, saved);
}

}  // namespace
}  // namespace quorbel::service
