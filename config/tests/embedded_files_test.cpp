/*
 * Checks the table of files compiled into the program against the same files on disk. An entry
 * holds a key and a Brotli stream: find returns the entry as stored, and get_embedded_file decodes
 * it, giving no value for a missing key or a damaged stream. The expectations come from
 * independent sources where possible, namely the fixture folder, the brotli tool and openssl.
 * Other tests build small streams and tables of their own to reach large and damaged input. The
 * script hashes that belong to the table are checked at the end.
 */
#include "quorbel/config/embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "test_files.hpp"

namespace quorbel::config {
namespace {

using testing::fixture_web_root;
using testing::run_output;
using testing::shell_quote;

// Makes a stream at quality 5 with a 22-bit window. The size variable goes in as the capacity of
// the buffer and comes back as the length of the stream, so the buffer is cut to it afterwards.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedFiles, HoldsEveryFileOfTheWebRootInKeyOrder) {
  const auto disk = fixture_web_root();
  const auto entries = embedded_web_files().list_embedded_files();
  std::vector<std::string> keys;
  for (const auto& entry : entries)
    keys.emplace_back(entry.path);
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : disk)
    expected.push_back(key);
  EXPECT_EQ(keys, expected);  // std::map orders by byte, as the table must
  EXPECT_TRUE(std::find(keys.begin(), keys.end(), "/_headers") != keys.end());
}

TEST(EmbeddedFiles, EveryFileComesBackByteForByte) {
  for (const auto& [key, bytes] : fixture_web_root()) {
    SCOPED_TRACE(key);
    // An optional keeps a missing file apart from an empty one, which comes back as a value with
    // no bytes.
    const auto decoded = embedded_web_files().get_embedded_file(key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(EmbeddedFiles, PngAndEmptyFileAreStoredAsStreamsToo) {
  const auto* png = embedded_web_files().find("/favicon-16x16.png");
  ASSERT_NE(png, nullptr);
  // Already compressed: the stream does not shrink it, and it is stored anyway.
  EXPECT_GE(png->data.size(), fixture_web_root()["/favicon-16x16.png"].size());
  const auto* empty = embedded_web_files().find("/empty.txt");
  ASSERT_NE(empty, nullptr);
  // Even no content needs a few bits of stream, so an entry without data would not be a valid way
  // to store an empty file.
  EXPECT_FALSE(empty->data.empty());
  EXPECT_EQ(embedded_web_files().get_embedded_file("/empty.txt"), std::vector<std::uint8_t>{});
}

// The stream header's first bits: 1, then 5 for a window of 17 + 5 bits.
TEST(EmbeddedFiles, EveryStreamDeclaresA22BitWindow) {
  for (const auto& entry : embedded_web_files().list_embedded_files()) {
    SCOPED_TRACE(std::string(entry.path));
    ASSERT_FALSE(entry.data.empty());
    // Bits are read from the lowest up: 0x0b is binary 1011, so the first bit is 1 and the next
    // three are 101, which is 5.
    EXPECT_EQ(entry.data[0] & 0x0f, 0x0b);
  }
}

TEST(EmbeddedFiles, StreamsDecodeWithTheBrotliTool) {
  // The random suffix keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quorbel-config-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  auto disk = fixture_web_root();
  for (const auto& entry : embedded_web_files().list_embedded_files()) {
    SCOPED_TRACE(std::string(entry.path));
    const auto file = dir / "stream.br";
    {
      // The inner block closes the file, and so flushes it, before the tool reads it. Truncation
      // matters because the same name is used for every entry, and a shorter stream would
      // otherwise keep the tail of a longer one.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(entry.data.data()),
                static_cast<std::streamsize>(entry.data.size()));
    }
    // The output is collected by byte count into a string, so zero bytes in images survive the
    // comparison.
    const std::string decoded =
        run_output(std::string(QUORBEL_BROTLI_TOOL) + " -d -c " + shell_quote(file.string()));
    const auto& bytes = disk[std::string(entry.path)];
    EXPECT_EQ(decoded, std::string(bytes.begin(), bytes.end()));
  }
  std::filesystem::remove_all(dir);
}

TEST(EmbeddedFiles, LookupIsExactAndCaseSensitive) {
  const auto& files = embedded_web_files();
  EXPECT_NE(files.find("/index.html"), nullptr);
  // Each of these is close to a key or is something serve_asset would resolve. The table does no
  // such resolving: "/help" has no entry although "/help/index.html" has one.
  for (const char* key :
       {"/Index.html", "index.html", "/index.html/", "/index", "", "/", "/help/", "/help"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(files.find(key), nullptr);
    EXPECT_FALSE(files.get_embedded_file(key).has_value());
  }
}

TEST(EmbeddedFiles, DecodesLargeFilesInSteps) {
  // Larger than many 4096-byte steps both ways, and barely compressible.
  std::vector<std::uint8_t> bytes(100'000);
  // The fixed seed gives the same bytes on each run.
  std::mt19937 random(7);
  // Every third byte is random and the others are the low eight bits of the index, so the stream
  // stays large as well as the output.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i);
  const auto stream = compress(bytes);
  EXPECT_EQ(decode_brotli_stream(stream), bytes);
}

TEST(EmbeddedFiles, DamagedStreamsReadAsMissing) {
  const std::vector<std::uint8_t> bytes(20'000, 'x');
  const auto good = compress(bytes);
  auto cut = good;
  cut.resize(good.size() / 2);
  auto trailing = good;
  // A complete stream followed by one more byte. The decoder has to check that the input was used
  // up, not just that the stream ended.
  trailing.push_back(0);
  auto flipped = good;
  flipped[good.size() / 2] ^= 0xff;
  // No input at all is not a stream, in contrast to the stored stream of an empty file.
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* stream;
  };
  for (const Case& c : {Case{"cut", &cut}, Case{"trailing", &trailing}, Case{"empty", &empty},
                        Case{"garbage", &garbage}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_brotli_stream(*c.stream).has_value());
  }
  // A flipped byte either fails to decode or changes the output; never both
  // unnoticed and equal.
  const auto from_flipped = decode_brotli_stream(flipped);
  // Brotli streams carry no checksum of the content, so a changed byte may still decode, only to
  // something else. That is why this case stands apart from the table above.
  EXPECT_TRUE(!from_flipped.has_value() || *from_flipped != bytes);

  const EmbeddedFile entries[] = {{"/cut.js", cut}, {"/good.js", good}};
  const EmbeddedFiles table(entries, {});
  // The entry exists, but its stream is cut, so reading it gives no value. The entry next to it is
  // unaffected.
  EXPECT_FALSE(table.get_embedded_file("/cut.js").has_value());
  EXPECT_EQ(table.get_embedded_file("/good.js"), bytes);
}

}  // namespace
}  // namespace quorbel::config

namespace quorbel::config {
namespace {

// Every script's hash as openssl computes it, one entry per script file,
// sorted; equal files give equal entries.
TEST(EmbeddedFiles, ScriptHashesMatchOpenssl) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : fixture_web_root()) {
    if (!key.ends_with(".js"))
      continue;
    // The leading slash has to go: joining a path with an absolute one would drop everything
    // before it.
    const auto file = testing::fixtures() / "web-root" / key.substr(1);
    std::string digest = run_output(std::string(QUORBEL_OPENSSL_TOOL) + " dgst -sha256 -binary " +
                                    shell_quote(file.string()) + " | base64");
    // base64 ends its line with a newline, which would otherwise land before the closing quote.
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r'))
      digest.pop_back();
    expected.push_back("'sha256-" + digest + "'");
  }
  std::sort(expected.begin(), expected.end());
  const auto hashes = embedded_web_files().script_hashes();
  ASSERT_EQ(hashes.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // 53 is two quotes, the 7 characters of "sha256-" and 44 characters of base64 for a 32-byte
  // digest.
  for (const auto hash : hashes)
    EXPECT_EQ(hash.size(), 53u);
  // Four entries but three distinct ones, because two script files have the same content.
  // Duplicates are kept in the list.
  EXPECT_EQ(std::set<std::string_view>(hashes.begin(), hashes.end()).size(), 3u);
  // A page's own hashes are its inline scripts': the shell page has one.
  const auto for_page = embedded_web_files().script_hashes_for("/index.html");
  // The hashes for a page are the shared ones first, in the same order, followed by those of its
  // inline scripts. The help page has no inline script and gets just the shared ones.
  ASSERT_EQ(for_page.size(), hashes.size() + 1);
  EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), for_page.begin()));
  EXPECT_EQ(embedded_web_files().script_hashes_for("/help/index.html").size(), hashes.size());
}

TEST(EmbeddedFiles, EqualFilesGiveEqualBytes) {
  // This is the pair with equal content: two keys, each of which has to give the full bytes.
  EXPECT_EQ(embedded_web_files().get_embedded_file("/_app/immutable/nodes/10.DbEKl6vL.js"),
            embedded_web_files().get_embedded_file("/_app/immutable/nodes/19.DbEKl6vL.js"));
}

}  // namespace
}  // namespace quorbel::config
