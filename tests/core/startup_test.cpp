/*
 * Covers finding the folder of the executable and entering it, the error when a folder cannot be
 * entered, and the replacement of closed standard streams. The Startup fixture puts back the
 * working directory and resets diagnostic_flag, both shared by the whole process. The stream test
 * works in a forked child, so the test runner keeps its own descriptors.
 */
#include "core/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = fs::current_path(); }
  void TearDown() override {
    fs::current_path(previous_);
    diagnostic_flag = false;
  }

 private:
  fs::path previous_;
};

TEST_F(Startup, BaseDirectoryIsTheFolderOfTheRunningExecutable) {
  const fs::path own_folder = fs::canonical(fs::read_symlink("/proc/self/exe")).parent_path();
  EXPECT_EQ(executable_real_path().parent_path(), own_folder);
  // Starting elsewhere and with the flag on gives the later checks their meaning: both values have
  // to be changed by run_common_startup.
  fs::current_path("/");
  diagnostic_flag = true;
  const fs::path base_dir = run_common_startup();
  EXPECT_EQ(base_dir, own_folder);
  EXPECT_EQ(fs::current_path(), own_folder);
  // The test folder of the build holds no settings file, so the flag is off.
  ASSERT_FALSE(fs::exists(own_folder / CONFIG_PATH));
  EXPECT_FALSE(diagnostic_flag);
}

TEST_F(Startup, MissingBaseDirectoryFailsNamingIt) {
  const fs::path before = fs::current_path();
  try {
    enter_base_directory("/nonexistent/orvelin-base");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_STREQ(e.what(),
                 "cannot enter base directory /nonexistent/orvelin-base: No such file or directory");
  }
  EXPECT_EQ(fs::current_path(), before);
}

TEST(StandardStreams, ClosedStreamsAreReplacedByTheNullDevice) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    replace_missing_standard_streams();
    int status = 0;
    const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
      const int flags = ::fcntl(fd, F_GETFL);
      // readlink adds no terminator; the zeroed buffer and the size reduced by one supply it.
      char target[64] = {};
      const fs::path link = "/proc/self/fd/" + std::to_string(fd);
      if (flags < 0 || (flags & O_ACCMODE) != modes[fd] ||
          ::readlink(link.c_str(), target, sizeof target - 1) < 0 || std::string(target) != "/dev/null")
        status = 1;
    }
    if (::write(STDOUT_FILENO, "x", 1) != 1) status = 1;
    // The streams are gone, so the result travels as the exit status. _Exit also skips the exit
    // handlers and buffered output inherited from the parent.
    std::_Exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace orvelin
