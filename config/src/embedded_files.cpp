/*
 * Looks up files in a table of Brotli-compressed entries and unpacks one on each request, without
 * caching the result. The lookup is a binary search, so entries_ must be sorted by path in byte
 * order. A missing entry and a damaged stream both end as an empty optional, which callers of
 * get_embedded_file cannot tell apart.
 */
#include "quorbel/config/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quorbel::config {
namespace {

constexpr std::size_t kStep = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const EmbeddedFile& entry, std::string_view wanted) { return entry.path < wanted; });
  if (it == entries_.end() || it->path != key)
    return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::get_embedded_file(
    std::string_view key) const {
  const EmbeddedFile* entry = find(key);
  if (entry == nullptr)
    return std::nullopt;
  return decode_brotli_stream(entry->data);
}

// The shared hashes come first, then those of each entry for page; repeats are kept.
std::vector<std::string_view> EmbeddedFiles::script_hashes_for(std::string_view page) const {
  std::vector<std::string_view> hashes(script_hashes_.begin(), script_hashes_.end());
  for (const auto& own : page_script_hashes_) {
    if (own.page == page)
      hashes.insert(hashes.end(), own.hashes.begin(), own.hashes.end());
  }
  return hashes;
}

std::optional<std::vector<std::uint8_t>> decode_brotli_stream(
    std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kStep> buffer;
  std::size_t consumed = 0;
  for (;;) {
    // Input goes in by at most 4096 bytes: a 10000-byte stream that is taken whole each time needs
    // steps of 4096, 4096 and 1808.
    const std::size_t step = std::min(kStep, stream.size() - consumed);
    std::size_t available_in = step;
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder may leave input unread when the output buffer fills, so only what it took is
    // counted and the rest is offered again.
    consumed += step - available_in;
    out.insert(out.end(), buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A table entry is exactly one stream: anything after it is damage.
        if (consumed != stream.size())
          return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more but nothing is left, so the stream is cut short. An empty stream
        // ends here too.
        if (consumed == stream.size())
          return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace quorbel::config
