// The table of embedded web files: every file of the web root as one raw
// brotli stream, looked up by its exact path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorbel::config {

struct EmbeddedFile {
  // Path below the web root with "/" separators and a leading "/".
  std::string_view path;
  // The file as one raw brotli stream (22-bit window).
  std::span<const std::uint8_t> data;
};

// Further script hashes of one page.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class EmbeddedFiles {
 public:
  // `entries` sorted by path in ascending byte order, each path once;
  // `script_hashes` sorted the same way.
  constexpr EmbeddedFiles(std::span<const EmbeddedFile> entries,
                          std::span<const std::string_view> script_hashes,
                          std::span<const PageScriptHashes> page_script_hashes = {})
      : entries_(entries), script_hashes_(script_hashes), page_script_hashes_(page_script_hashes) {}

  // The entry whose path is exactly `key` (case and bytes included), or null.
  const EmbeddedFile* find(std::string_view key) const;

  // The decompressed bytes of `key`, or nothing when no entry has that path or
  // its stream does not decode. Each call decodes anew.
  std::optional<std::vector<std::uint8_t>> get_embedded_file(std::string_view key) const;

  // Every entry with its stored (compressed) data, in path order.
  std::span<const EmbeddedFile> list_embedded_files() const { return entries_; }

  // "'sha256-" + base64 of the SHA-256 of each script + "'", sorted.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  // The script hashes followed by the page's own ones.
  std::vector<std::string_view> script_hashes_for(std::string_view page) const;
  // The pages' own script hashes (their inline scripts), by page.
  std::span<const PageScriptHashes> page_script_hashes() const { return page_script_hashes_; }

 private:
  std::span<const EmbeddedFile> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageScriptHashes> page_script_hashes_;
};

// Decodes one raw brotli stream in 4096-byte input and output steps; nothing
// when the stream is damaged, cut short or followed by other bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream);

// The program's own table, defined by the source that quorbel_embed_web_root
// generates for the program's target.
const EmbeddedFiles& embedded_web_files();

}  // namespace quorbel::config
