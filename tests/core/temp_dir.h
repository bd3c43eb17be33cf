#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/privileges.h"

namespace orvelin::testing {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary folder made the working directory; the
// previous working directory is restored afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    char name[] = "/tmp/orvelin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    fs::current_path(dir_);
  }

  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  // Runs `body` in a child process under an unprivileged user, so that file
  // permissions apply: as root, the child drops to nobody, to whom the
  // temporary folder is handed first unless `hand_over_folder` is false (the
  // test has set owners and modes itself then); any other user stays itself.
  // Returns the child's exit status, or -1 when it did not exit normally.
  int run_as_nobody(const std::function<int()>& body, bool hand_over_folder = true) const {
    using namespace testing_support;
    const bool root = running_as_root();
    if (root && hand_over_folder && !hand_over(dir_, kNobody)) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 99;
      if (!root || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
        try {
          status = body();
        } catch (...) {
          status = 98;
        }
      }
      std::_Exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path dir_;

 private:
  fs::path previous_;
};

}  // namespace orvelin::testing
