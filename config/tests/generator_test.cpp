// The build step run on small web roots made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "test_files.hpp"

namespace quorbel::config {
namespace {

namespace fs = std::filesystem;
using testing::run_output;
using testing::shell_quote;

// Gives each test a temporary folder with an empty web root in "root". The tool's results go
// beside that folder, not into it, so they do not become input.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorbel-embed-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "root");
  }
  // Runs after a failed assertion too, so the folder goes away in either case.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the folders in the name first, so "a/b.js" works. The stream is a temporary that
  // closes at the end of the statement, so the tool sees the whole file.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / "root" / name).parent_path());
    std::ofstream(dir_ / "root" / name) << text;
  }

  // The tool's standard error and exit status.
  std::pair<int, std::string> run() {
    const std::string out = (dir_ / "out").string();
    // The tool takes the web root, then the source, blob and dependency files to write. Standard
    // error is merged into standard output because run_output reads only the latter, and the shell
    // prints the exit status as a last line because run_output does not return it.
    const std::string command = std::string(QUORBEL_EMBED_TOOL) + " " +
                                shell_quote((dir_ / "root").string()) + " " +
                                shell_quote(out + ".cpp") + " " + shell_quote(out + ".bin") + " " +
                                shell_quote(out + ".d") + " 2>&1; echo \"status $?\"";
    std::string text = run_output(command);
    // Searches from the end, so the same word in the tool's own output does no harm. For
    // "oops\nstatus 1\n" the position is 5, the number starts 7 characters later and gives 1, and
    // the text is cut back to "oops\n".
    const std::size_t at = text.rfind("status ");
    const int status = std::stoi(text.substr(at + 7));
    text.resize(at);
    return {status, text};
  }

  fs::path dir_;
};

TEST_F(Generator, WritesTheTableTheBlobAndTheDependencies) {
  write("index.html", "<!doctype html>");
  write("a/b.js", "export {};");
  const auto [status, output] = run();
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(fs::file_size(dir_ / "out.bin") > 0);
  std::ifstream source(dir_ / "out.cpp");
  const std::string text{std::istreambuf_iterator<char>(source), {}};
  // "/a/b.js" sorts before "/index.html", so its stream starts the blob at offset 0, although it
  // was written second.
  EXPECT_NE(text.find("{\"/a/b.js\", {quorbel_embedded_web_root + 0, "), std::string::npos);
  EXPECT_NE(text.find("\"/index.html\""), std::string::npos);
  std::ifstream deps(dir_ / "out.d");
  const std::string listed{std::istreambuf_iterator<char>(deps), {}};
  EXPECT_NE(listed.find((dir_ / "root" / "a" / "b.js").string()), std::string::npos);
  // Folders too, so an added file reruns the step.
  const std::string folder = (dir_ / "root" / "a").string();
  EXPECT_TRUE(listed.find(folder + " ") != std::string::npos ||
              listed.find(folder + "\n") != std::string::npos)
      << listed;
}

TEST_F(Generator, RefusesAWebRootWithoutTheShellPage) {
  // The root is readable and not empty, so the missing index.html is the one reason to fail.
  write("other.html", "x");
  const auto [status, output] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("has no index.html"), std::string::npos) << output;
}

TEST_F(Generator, RefusesLinksOutOfTheWebRoot) {
  write("index.html", "x");
  // The link sits inside the root but points outside it. The tool must stop with an error instead
  // of skipping it or embedding its target.
  fs::create_symlink("/etc/hostname", dir_ / "root" / "hostname");
  const auto [status, output] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("not a regular file: "), std::string::npos) << output;
}

TEST_F(Generator, RefusesAMissingWebRoot) {
  // Removes the folder that SetUp made, so the path handed to the tool does not exist.
  fs::remove_all(dir_ / "root");
  const auto [status, output] = run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("cannot read the web root"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorbel::config
