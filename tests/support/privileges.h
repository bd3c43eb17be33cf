#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace orvelin::testing_support {

// Root writes through file permissions and is held to no process limit, so a
// test of a refused write or a refused thread drops to an unprivileged user
// when it runs as root. Any other user is such a user already and runs the
// check as itself.
inline bool running_as_root() { return ::geteuid() == 0; }

// The user and group that root hands a test's files to.
inline constexpr uid_t kNobody = 65534;

// Gives `folder` and everything in it to `user`; false when a change failed.
inline bool hand_over(const std::filesystem::path& folder, uid_t user) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (::lchown(it->path().c_str(), user, user) != 0) return false;
  return !ec && ::lchown(folder.c_str(), user, user) == 0;
}

inline constexpr const char* kInReachableCopy = "ORVELIN_TEST_IN_REACHABLE_COPY";

// The checkout may lie in a folder that only its owner may enter, and then
// another user can start neither this executable nor, through it, the
// conversion's workers (which are this executable again). So as root, a test
// whose unprivileged part converts runs once more in a copy of this
// executable in a temporary folder that every user may enter: this waits for
// that run, fails the test when the copy failed it (the copy's own output
// says why) and returns true. In the copy, and for any other user, it returns
// false at once and the caller does the check itself.
inline bool rerun_in_reachable_copy() {
  namespace fs = std::filesystem;
  if (!running_as_root() || std::getenv(kInReachableCopy)) return false;
  char name[] = "/tmp/orvelin-copy-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for a copy of the test executable";
    return true;
  }
  const fs::path folder = name;
  const fs::path copy = folder / fs::read_symlink("/proc/self/exe").filename();
  constexpr fs::perms kEveryoneEnters = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;
  std::error_code ec;
  fs::permissions(folder, kEveryoneEnters, ec);
  if (!ec) fs::copy_file("/proc/self/exe", copy, ec);
  if (!ec) fs::permissions(copy, kEveryoneEnters, ec);

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string program = copy.string();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* argv[] = {program.data(), filter.data(), nullptr};
  std::string marker = std::string(kInReachableCopy) + "=1";
  std::vector<char*> env{marker.data()};
  for (char** variable = environ; *variable; ++variable) env.push_back(*variable);
  env.push_back(nullptr);

  int status = -1;
  pid_t pid = -1;
  std::fflush(nullptr);
  const int spawned =
      ec ? ec.value() : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data());
  const bool ended = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
  fs::remove_all(folder, ec);
  EXPECT_EQ(spawned, 0) << "cannot copy or start " << program << ": " << std::strerror(spawned);
  const bool passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(passed) << "the test failed in " << program << " (wait status " << status
                      << "); its output is above";
  return true;
}

}  // namespace orvelin::testing_support
