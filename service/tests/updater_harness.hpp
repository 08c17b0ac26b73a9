// Test support for the updater: a machine under a temporary root with the
// recording stand-ins of the system's "msiexec" and "schtasks", and real
// installer packages built with msibuild and signed with a test root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/testing/code_signing.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  return quorbel::testing::read_text(path);
}

inline void write_file(const fs::path& path, std::string_view text,
                       fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

inline std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

using quorbel::testing::command_output;

// The file's SHA-256 as sha256sum prints it.
inline std::string sha256sum(const fs::path& path) {
  return command_output("sha256sum " + shell_quoted(path.string())).substr(0, 64);
}

// A machine under a temporary root: program data, the runtime folder, the
// system's unit folder and the system folder with the three stand-ins.
// "msiexec" writes its arguments, one a line, to msiexec.args; "schtasks"
// keeps its registered tasks in tasks/, copies each definition it reads to
// task-copy.xml and fails like the real one for a task that does not exist;
// "systemctl" appends each call, its arguments on one line, to
// systemctl.calls, and fails with the text of systemctl.refuse when there is
// one.
class UpdaterMachine {
 public:
  UpdaterMachine() {
    for (const auto* folder : {"var/lib", "run", "usr/bin", "tasks", "etc/systemd/system"})
      fs::create_directories(root() / folder);
    write_file(system_folder() / "msiexec",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + shell_quoted(record("msiexec.args.tmp")) +
                   " && mv " + shell_quoted(record("msiexec.args.tmp")) + " " +
                   shell_quoted(record("msiexec.args")) + "\n",
               fs::perms(0755));
    write_file(system_folder() / "schtasks", R"(#!/bin/sh
record=)" + shell_quoted(root().string()) + R"(
printf '%s\n' "$@" >> "$record/schtasks.calls"
case "$1" in
/Create)
  test -f "$record/schtasks.refuse" && { cat "$record/schtasks.refuse" >&2; exit 1; }
  cp "$6" "$record/task-copy.xml" && touch "$record/tasks/$3" ;;
/Delete)
  test -f "$record/tasks/$3" || { echo "  ERROR: The system cannot find the file specified.  " >&2; exit 1; }
  rm "$record/tasks/$3" ;;
esac
exit 0
)",
               fs::perms(0755));
    write_file(system_folder() / "systemctl", R"(#!/bin/sh
record=)" + shell_quoted(root().string()) + R"(
echo "$*" >> "$record/systemctl.calls"
test -f "$record/systemctl.refuse" && { cat "$record/systemctl.refuse" >&2; exit 1; }
exit 0
)",
               fs::perms(0755));
  }

  const fs::path& root() const { return folder_.path(); }
  fs::path units() const { return root() / "etc" / "systemd" / "system"; }
  // The stand-in's calls since the last look, and none kept.
  std::vector<std::string> systemctl_calls() const {
    std::vector<std::string> lines;
    {
      std::ifstream in(record("systemctl.calls"));
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    }
    fs::remove(record("systemctl.calls"));
    return lines;
  }
  platform::Folders folders() const { return platform::Folders::under_root(root()); }
  fs::path system_folder() const { return root() / "usr" / "bin"; }
  fs::path product() const { return root() / "var" / "lib" / "Quorbel"; }
  fs::path updater() const { return product() / "Updater"; }
  fs::path record(std::string_view name) const { return root() / name; }

  // The installer's arguments once the detached stand-in wrote them.
  std::optional<std::vector<std::string>> installer_arguments(
      std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(record("msiexec.args"))) {
      if (std::chrono::steady_clock::now() > deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> lines;
    std::ifstream in(record("msiexec.args"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

 private:
  quorbel::testing::TempFolder folder_;
};

// The eight arguments of the quiet installation.
inline std::vector<std::string> installer_arguments_for(const fs::path& package,
                                                        const fs::path& log) {
  return {"/i",   package.string(), "/qn",        "/norestart",
          "/l*v", log.string(),     "ALLUSERS=1", "MSIRMSHUTDOWN=1"};
}

// A real installer package whose Property table holds the given
// ProductVersion (none: no such row), built with msibuild.
inline fs::path make_package(const fs::path& folder, const std::string& name,
                             const std::optional<std::string>& product_version) {
  const fs::path table = folder / (name + ".Property.idt");
  std::string rows = "Property\tValue\ns72\tl0\nProperty\tProperty\n";
  rows += "ProductCode\t{6A1F0C5E-6E2B-4C52-9D4B-2B8E6A3F1C00}\nProductName\tQuorbel\n";
  if (product_version)
    rows += "ProductVersion\t" + *product_version + "\n";
  write_file(table, rows);
  // msibuild names the table after the file, so it imports from a folder of
  // its own.
  const fs::path staging = folder / (name + ".tables");
  fs::create_directories(staging);
  fs::copy_file(table, staging / "Property.idt", fs::copy_options::overwrite_existing);
  const fs::path package = folder / name;
  const std::string command = "cd " + shell_quoted(staging.string()) + " && msibuild " +
                              shell_quoted(package.string()) + " -i Property.idt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return package;
}

inline fs::path make_signed_package(const fs::path& folder, const std::string& name,
                                    const std::optional<std::string>& product_version,
                                    const platform::testing::TestSigning& signing) {
  const fs::path package = make_package(folder, name, product_version);
  auto signed_ok = platform::testing::sign_file(package, signing.signer, signing.root.cert_pem);
  EXPECT_TRUE(signed_ok) << signed_ok.error();
  return package;
}

// A hand-written task definition (UTF-8 text with "{COMMAND}" in it) with the
// command filled in, as UTF-16LE behind FF FE, converted by iconv rather than
// by the code under test.
inline std::string golden_task_utf16(const fs::path& golden, const std::string& escaped_command) {
  std::string text = read_file(golden);
  text.replace(text.find("{COMMAND}"), 9, escaped_command);
  quorbel::testing::TempFolder folder;
  write_file(folder.path() / "golden.txt", text);
  return "\xff\xfe" + command_output("iconv -f UTF-8 -t UTF-16LE " +
                                     shell_quoted((folder.path() / "golden.txt").string()));
}

}  // namespace quorbel::service::testing
