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

  // Runs `body` in a child process that has dropped to uid/gid 65534, so that
  // file permissions apply although the tests run as root; the temporary
  // folder is handed to that user first. Returns the child's exit status,
  // or -1 when it did not exit normally.
  int run_as_nobody(const std::function<int()>& body) const {
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return -1;
    if (::chown(dir_.c_str(), 65534, 65534) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 99;
      if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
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
