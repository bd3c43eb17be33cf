#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/program.h"
#include "tests/e2e/remote.h"
#include "tests/e2e/x_display.h"

namespace orvelin::e2e {

namespace fs = std::filesystem;

// The X server and the Tk driver of this test process, made on first use and
// kept until it ends (the server dies with it).
PrivateDisplay& shared_display();
TkDriver& shared_driver();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
// Every entry below `folder` by relative path, with a file's content.
std::map<std::string, std::string> snapshot(const fs::path& folder);

// Every test gets a fresh copy of the installed program in a temporary
// folder, starts it through bin/orvelin from another working directory and
// drives it through send. At the end the program is stopped and no process
// it started may be left.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Program& start(bool without_standard_streams = false);
  // Waits for the program's Tk application and its mapped window, then
  // replaces its dialogs by recorders.
  RemoteApp& connect();
  // Answers the exit question with yes; the program's exit status.
  std::optional<int> exit_confirmed();

  std::string captured_stderr() const { return read_file(out / "stderr.txt"); }
  // A text of the shipped translation file Language/<file> for `lang`.
  std::string shipped_text(const std::string& file, const std::string& key,
                           const std::string& lang = "ja") const;

  fs::path root;       // the test's temporary folder
  fs::path elsewhere;  // the working directory the program starts from
  fs::path out;        // saved images and captured streams
  std::unique_ptr<InstalledTree> tree;
  std::unique_ptr<Program> program;
  std::unique_ptr<RemoteApp> app;
};

}  // namespace orvelin::e2e
