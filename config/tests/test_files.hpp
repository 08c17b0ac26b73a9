// Helpers of the configuration tests: the fixture web root on disk and
// running outside tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quorbel::config::testing {

inline std::filesystem::path fixtures() {
  const char* root = std::getenv("QUORBEL_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "config" / "tests" / "fixtures";
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the fixture web root by its key.
inline std::map<std::string, std::vector<std::uint8_t>> fixture_web_root() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const auto root = fixtures() / "web-root";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(root).generic_string()] =
          read_bytes(entry.path());
  }
  return files;
}

// Standard output of a shell command line (its arguments quoted by the caller).
inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace quorbel::config::testing
