#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tests/core/temp_dir.h"
#include "tests/support/file_nodes.h"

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

TEST_F(AtomicFile, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  int number = 0;
  for (const testing::NotRegular& node : testing::kNotRegular) {
    SCOPED_TRACE(node.kind);
    const fs::path folder = std::to_string(++number);
    fs::create_directory(folder);
    const fs::path target = folder / "out.txt";
    node.make(target);
    const std::string before = testing::describe_entry(target);
    const std::set<std::string> names = testing::names_in(folder);
    const std::string name = node.linked
                                 ? target.string() + " (a link to " + testing::end_of(target).string() + ")"
                                 : target.string();
    try {
      write_string(target, "new");
      ADD_FAILURE();
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.what(),
                "cannot write " + name + ": " + (node.folder ? "Is a directory" : "Not a regular file"));
    }
    EXPECT_EQ(testing::describe_entry(target), before);
    EXPECT_EQ(testing::names_in(folder), names);
  }
}

TEST_F(AtomicFile, ALinkToADeviceLeavesTheDeviceAlone) {
  fs::create_symlink("/dev/null", "null.txt");
  const std::string device = testing::describe_entry("/dev/null");
  const auto save = [] {
    try {
      write_string("null.txt", "new");
      return 1;
    } catch (const std::system_error& e) {
      return std::string(e.what()) == "cannot write null.txt (a link to /dev/null): Not a regular file" ? 0
                                                                                                        : 2;
    }
  };
  // Never as root: a save that went wrong would replace the system's device.
  EXPECT_EQ(::geteuid() == 0 ? run_as_nobody(save) : save(), 0);
  EXPECT_EQ(testing::describe_entry("/dev/null"), device);
  EXPECT_EQ(entries(), (std::set<std::string>{"null.txt"}));
}

TEST_F(AtomicFile, ALinkToAFileNotYetThereCreatesItAndStaysALink) {
  fs::create_directory("links");
  fs::create_directory("real");
  // A relative link counts from its own folder, not the working directory.
  fs::create_symlink("../real/one.txt", "links/one.txt");
  fs::create_symlink("two-next.txt", "links/two.txt");
  fs::create_symlink("../real/two.txt", "links/two-next.txt");
  fs::create_symlink(dir_ / "real/three.txt", "three.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"links/one.txt", "real/one.txt"},
      {"links/two.txt", "real/two.txt"},
      {"three.txt", "real/three.txt"},
  };
  for (const auto& [link, end] : cases) {
    write_string(link, link);
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(read_text(end), link);
  }
  EXPECT_EQ(testing::names_in("real"), (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
  EXPECT_EQ(testing::names_in("links"), (std::set<std::string>{"one.txt", "two.txt", "two-next.txt"}));
}

TEST_F(AtomicFile, ALinkThatLeadsNowhereFailsWithItsReason) {
  fs::create_symlink("loop-b.txt", "loop-a.txt");
  fs::create_symlink("loop-a.txt", "loop-b.txt");
  fs::create_symlink("missing/out.txt", "lost.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"loop-a.txt", "cannot write loop-a.txt: Too many levels of symbolic links"},
      {"lost.txt", "cannot write lost.txt (a link to missing/out.txt): No such file or directory"},
  };
  for (const auto& [link, message] : cases) {
    try {
      write_string(link, "new");
      ADD_FAILURE() << link;
    } catch (const std::system_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"loop-a.txt", "loop-b.txt", "lost.txt"}));
}

}  // namespace
}  // namespace orvelin
