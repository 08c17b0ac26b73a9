// Build step: compresses every file below a web root with brotli and writes
// the embedded table (a C++ source) and the blob of streams it points into.
//
//   embed_web_root <web-root> <out.cpp> <out.bin> <depfile>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"

namespace fs = std::filesystem;

namespace {

// Every stream carries a 22-bit window; the files are compressed once, at
// build time, so the densest quality is worth its time.
constexpr int kWindowBits = 22;
constexpr int kQuality = BROTLI_MAX_QUALITY;

struct Entry {
  std::string key;
  fs::path file;
  std::vector<std::uint8_t> stream;
  std::string error;
  // An HTML page's inline scripts, by their hashes.
  std::vector<std::string> inline_hashes;
};

struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad())
    return std::unexpected("cannot read " + path.string());
  return bytes;
}

// The streaming encoder writes the window into the header even for an empty
// file, where the one-shot call would fall back to a 16-bit window.
std::expected<std::vector<std::uint8_t>, std::string> compress(
    const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder || !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, kWindowBits) ||
      !BrotliEncoderSetParameter(
          encoder.get(), BROTLI_PARAM_SIZE_HINT,
          static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30))))
    return std::unexpected("cannot set up the brotli encoder");
  std::vector<std::uint8_t> out;
  std::size_t available_in = bytes.size();
  const std::uint8_t* next_in = bytes.data();
  std::uint8_t buffer[65536];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in,
                                     &next_in, &available_out, &next_out, nullptr))
      return std::unexpected("brotli compression failed");
    out.insert(out.end(), buffer, next_out);
    if (BrotliEncoderIsFinished(encoder.get()))
      return out;
  }
}

std::string script_hash(const std::vector<std::uint8_t>& bytes) {
  const auto digest = quorbel::base::sha256(bytes);
  return "'sha256-" + quorbel::base::base64_encode(digest) + "'";
}

// The hashes of a page's inline scripts (script elements without "src"), in
// document order, each once: the window's content security policy lets
// exactly these run.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  for (std::size_t at = 0;;) {
    const std::size_t open = html.find("<script", at);
    if (open == std::string_view::npos)
      return hashes;
    const std::size_t tag_end = html.find('>', open);
    if (tag_end == std::string_view::npos)
      return hashes;
    const std::size_t close = html.find("</script", tag_end);
    if (close == std::string_view::npos)
      return hashes;
    const std::string_view tag = html.substr(open, tag_end - open);
    if (tag.find(" src=") == std::string_view::npos) {
      const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
      std::string hash = script_hash(std::vector<std::uint8_t>(body.begin(), body.end()));
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end())
        hashes.push_back(std::move(hash));
    }
    at = close + 1;
  }
}

// A C++ string literal holding exactly `bytes`.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?' || byte < 0x20 || byte >= 0x7f) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// A path in a Ninja depfile: spaces, "#" and "$" escaped.
std::string depfile_path(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#' || c == '\\')
      out.push_back('\\');
    if (c == '$')
      out.push_back('$');
    out.push_back(c);
  }
  return out;
}

std::expected<std::vector<Entry>, std::string> collect(const fs::path& root,
                                                       std::vector<fs::path>& folders) {
  std::vector<Entry> entries;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  if (error)
    return std::unexpected("cannot read the web root " + root.string() + ": " + error.message());
  folders.push_back(root);
  for (; it != end; it.increment(error)) {
    if (error)
      return std::unexpected("cannot read the web root " + root.string() + ": " + error.message());
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
      continue;
    }
    // Only what lies in the web root itself is embedded.
    if (!fs::is_regular_file(status))
      return std::unexpected("not a regular file: " + it->path().string());
    entries.push_back(
        {"/" + it->path().lexically_relative(root).generic_string(), it->path(), {}, {}, {}});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

// Reads and compresses every entry, on all cores; returns the file hashes of
// the scripts.
std::expected<std::vector<std::string>, std::string> compress_all(std::vector<Entry>& entries) {
  std::vector<std::string> hashes(entries.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      Entry& entry = entries[i];
      auto bytes = read_file(entry.file);
      if (!bytes) {
        entry.error = bytes.error();
        continue;
      }
      auto stream = compress(*bytes);
      if (!stream) {
        entry.error = stream.error() + ": " + entry.file.string();
        continue;
      }
      entry.stream = std::move(*stream);
      if (entry.key.ends_with(".js"))
        hashes[i] = script_hash(*bytes);
      if (entry.key.ends_with(".html"))
        entry.inline_hashes = inline_script_hashes(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
  };
  const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < workers; ++i)
    threads.emplace_back(work);
  work();
  threads.clear();
  std::vector<std::string> scripts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].error.empty())
      return std::unexpected(entries[i].error);
    if (entries[i].key.ends_with(".js"))
      scripts.push_back(std::move(hashes[i]));
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

std::string table_source(const std::vector<Entry>& entries,
                         const std::vector<std::string>& script_hashes, const fs::path& blob,
                         std::size_t blob_size, const fs::path& root) {
  // The blob is never empty, so the array below always has a size.
  const std::size_t bound = std::max<std::size_t>(blob_size, 1);
  std::string out;
  out += "// Generated by embed_web_root from " + root.generic_string() + "; do not edit.\n";
  out += "#include <cstdint>\n#include <string_view>\n\n";
  out += "#include \"quorbel/config/embedded_files.hpp\"\n\n";
  out += "#if defined(_WIN32)\n#define QUORBEL_BLOB_SECTION \".rdata,\\\"dr\\\"\"\n";
  out += "#else\n#define QUORBEL_BLOB_SECTION \".rodata\"\n#endif\n";
  out += "__asm__(\".pushsection \" QUORBEL_BLOB_SECTION \"\\n\"\n";
  out += "        \".balign 16\\n\"\n";
  out += "        \".globl quorbel_embedded_web_root\\n\"\n";
  out += "        \"quorbel_embedded_web_root:\\n\"\n";
  out += "        \".incbin \\\"\" " + cpp_literal(blob.generic_string()) + " \"\\\"\\n\"\n";
  out += "        \".byte 0\\n\"\n";
  out += "        \".popsection\\n\");\n\n";
  out += "extern \"C\" const std::uint8_t quorbel_embedded_web_root[" + std::to_string(bound) +
         "];\n\n";
  out += "namespace quorbel::config {\nnamespace {\n\n";
  out += "constexpr EmbeddedFile kEntries[] = {\n";
  std::size_t offset = 0;
  for (const Entry& entry : entries) {
    out += "    {" + cpp_literal(entry.key) + ", {quorbel_embedded_web_root + " +
           std::to_string(offset) + ", " + std::to_string(entry.stream.size()) + "}},\n";
    offset += entry.stream.size();
  }
  out += "};\n\n";
  if (script_hashes.empty()) {
    out += "constexpr std::span<const std::string_view> kScriptHashes{};\n\n";
  } else {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes)
      out += "    " + cpp_literal(hash) + ",\n";
    out += "};\n\n";
  }
  std::string pages;
  std::size_t page = 0;
  for (const Entry& entry : entries) {
    if (entry.inline_hashes.empty())
      continue;
    out += "constexpr std::string_view kPage" + std::to_string(page) + "[] = {\n";
    for (const std::string& hash : entry.inline_hashes)
      out += "    " + cpp_literal(hash) + ",\n";
    out += "};\n";
    pages += "    {" + cpp_literal(entry.key) + ", kPage" + std::to_string(page) + "},\n";
    ++page;
  }
  if (pages.empty()) {
    out += "constexpr std::span<const PageScriptHashes> kPageScriptHashes{};\n\n";
  } else {
    out += "\nconstexpr PageScriptHashes kPageScriptHashes[] = {\n" + pages + "};\n\n";
  }
  out += "constexpr EmbeddedFiles kFiles{kEntries, kScriptHashes, kPageScriptHashes};\n\n";
  out += "}  // namespace\n\n";
  out += "const EmbeddedFiles& embedded_web_files() { return kFiles; }\n\n";
  out += "}  // namespace quorbel::config\n";
  return out;
}

bool write_file(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "embed_web_root: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    return fail("usage: embed_web_root <web-root> <out.cpp> <out.bin> <depfile>");
  const fs::path root = fs::absolute(argv[1]).lexically_normal();
  const fs::path source = fs::absolute(argv[2]);
  const fs::path blob = fs::absolute(argv[3]);
  const fs::path depfile = fs::absolute(argv[4]);

  // The blob's path goes into an assembler string as it is.
  if (blob.string().find_first_of("\"\\\n") != std::string::npos)
    return fail("the output path must not hold quotes, backslashes or line breaks: " +
                blob.string());
  std::vector<fs::path> folders;
  auto entries = collect(root, folders);
  if (!entries)
    return fail(entries.error());
  // The asset protocol's last fallback is the shell page.
  if (std::none_of(entries->begin(), entries->end(),
                   [](const Entry& e) { return e.key == "/index.html"; }))
    return fail("the web root " + root.string() + " has no index.html");
  auto hashes = compress_all(*entries);
  if (!hashes)
    return fail(hashes.error());

  std::vector<std::uint8_t> bytes;
  for (const Entry& entry : *entries)
    bytes.insert(bytes.end(), entry.stream.begin(), entry.stream.end());
  if (!write_file(blob, bytes.data(), bytes.size()))
    return fail("cannot write " + blob.string());
  const std::string text = table_source(*entries, *hashes, blob, bytes.size(), root);
  if (!write_file(source, text.data(), text.size()))
    return fail("cannot write " + source.string());

  // Every file and folder read: a changed, added or removed file reruns the step.
  std::string deps = depfile_path(source.string()) + ":";
  for (const Entry& entry : *entries)
    deps += " " + depfile_path(entry.file.string());
  for (const fs::path& folder : folders)
    deps += " " + depfile_path(folder.string());
  deps += "\n";
  if (!write_file(depfile, deps.data(), deps.size()))
    return fail("cannot write " + depfile.string());
  return 0;
}
