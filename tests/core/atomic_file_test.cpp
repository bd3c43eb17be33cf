#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tests/core/temp_dir.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;
using AtomicFile = testing::TempDirTest;

void write_string(const std::filesystem::path& target, const std::string& text) {
  write_file_atomically(target, [&](int fd) { write_all(fd, text.data(), text.size()); });
}

mode_t mode_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(AtomicFile, NewFileTakesTheUmaskAndReplacedFileKeepsItsMode) {
  const mode_t previous = ::umask(027);
  write_string("new.txt", "one");
  ::umask(previous);
  EXPECT_EQ(read_text("new.txt"), "one");
  EXPECT_EQ(mode_of("new.txt"), 0640u);

  write_text("old.txt", "previous content that is longer");
  ::chmod("old.txt", 0604);
  write_string("old.txt", "two");
  EXPECT_EQ(read_text("old.txt"), "two");
  EXPECT_EQ(mode_of("old.txt"), 0604u);
  EXPECT_EQ(entries(), (std::set<std::string>{"new.txt", "old.txt"}));
}

TEST_F(AtomicFile, FailingWriterLeavesTheOldFileAndNoTemporary) {
  write_text("data.txt", "good");
  try {
    write_file_atomically("data.txt", [](int fd) {
      write_all(fd, "half", 4);
      throw std::system_error(ENOSPC, std::generic_category(), "write failed");
    });
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    EXPECT_STREQ(e.what(), "cannot write data.txt: No space left on device");
  }
  EXPECT_EQ(read_text("data.txt"), "good");
  EXPECT_EQ(entries(), (std::set<std::string>{"data.txt"}));
}

TEST_F(AtomicFile, ASymbolicLinkStaysALinkToTheReplacedFile) {
  fs::create_directory("real");
  write_text("real/target.txt", "old");
  fs::create_symlink("real/target.txt", "link.txt");
  write_string("link.txt", "new");
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(read_text("real/target.txt"), "new");
  EXPECT_EQ(entries(), (std::set<std::string>{"link.txt", "real"}));
}

TEST_F(AtomicFile, MissingFolderFailsNamingTheTarget) {
  try {
    write_string("missing/data.txt", "x");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_STREQ(e.what(), "cannot write missing/data.txt: No such file or directory");
  }
}

void ignore_signal(int) {}

TEST(WriteAll, SurvivesShortAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(1 << 20, 'x');
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A timer signal without SA_RESTART cuts the blocking writes into a full
    // pipe short, or fails them with EINTR before any byte went through.
    ::close(fds[0]);
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    ::sigaction(SIGALRM, &action, nullptr);
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every_millisecond, nullptr);
    try {
      write_all(fds[1], data.data(), data.size());
    } catch (...) {
      std::_Exit(1);
    }
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string received;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(received, data);

  EXPECT_THROW(write_all(-1, "x", 1), std::system_error);
}

}  // namespace
}  // namespace orvelin
