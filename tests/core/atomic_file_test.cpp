/*
 * Exercises write_file_atomically and write_all on a real file system, with the fixture's tests
 * working in a temporary directory. The usual pattern is to lay out a target, save through
 * write_string, and check the content, the exact error message and the directory entries, where a
 * leftover temporary file would show. Some saves replace the target by a new file and others write
 * into the existing one; inodes, hard links and mounts tell the two apart. Tests that mount
 * something do so in a child process and report through its exit status.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_error.h"
#include "tests/core/temp_dir.h"
#include "tests/support/file_nodes.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;
using AtomicFile = testing::TempDirTest;

// Hands over the whole text in one write_all call. A test that must act in the middle of a save
// calls write_file_atomically with a writer of its own.
void write_string(const std::filesystem::path& target, const std::string& text) {
  write_file_atomically(target, [&](int fd) { write_all(fd, text.data(), text.size()); });
}

// The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits along with
// the permissions. The path is followed if it is a link.
mode_t mode_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(AtomicFile, NewFileTakesTheUmaskAndReplacedFileKeepsItsMode) {
  // The umask belongs to the process, so it is put back right after the save and before any check.
  const mode_t previous = ::umask(027);
  write_string("new.txt", "one");
  ::umask(previous);
  EXPECT_EQ(read_text("new.txt"), "one");
  // A new file starts from 0666, and the umask takes its bits away: 0666 & ~027 = 0640.
  EXPECT_EQ(mode_of("new.txt"), 0640u);

  // The old text is longer than the new one, so writing over it without cutting the file would
  // leave a visible tail. The mode 0604 differs from the 0644 that a common umask of 022 would
  // give, so it shows that the old file's mode was carried over.
  write_text("old.txt", "previous content that is longer");
  ::chmod("old.txt", 0604);
  write_string("old.txt", "two");
  EXPECT_EQ(read_text("old.txt"), "two");
  EXPECT_EQ(mode_of("old.txt"), 0604u);
  EXPECT_EQ(entries(), (std::set<std::string>{"new.txt", "old.txt"}));
}

TEST_F(AtomicFile, FailingWriterLeavesTheOldFileOrNoFileAndNoTemporary) {
  write_text("data.txt", "good");
  fs::create_directory("later");
  fs::create_symlink("later/new.txt", "link.txt");
  // The targets are an existing file, a new name, and a link whose end does not exist yet. For the
  // link, the folder it points into must stay empty as well, which the last check covers.
  const std::pair<const char*, const char*> cases[] = {
      {"data.txt", "cannot write data.txt: No space left on device"},
      {"new.txt", "cannot write new.txt: No space left on device"},
      {"link.txt", "cannot write link.txt (a link to later/new.txt): No space left on device"},
  };
  for (const auto& [target, message] : cases) {
    try {
      // The writer fails after half of the content is out, so the save has bytes to throw away and
      // not just an empty file.
      write_file_atomically(target, [](int fd) {
        write_all(fd, "half", 4);
        throw std::system_error(ENOSPC, std::generic_category(), "write failed");
      });
      ADD_FAILURE();
    } catch (const std::system_error& e) {
      // The code of the writer's exception survives, while its text "write failed" gives way to a
      // message with the target and the reason.
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(read_text("data.txt"), "good");
  EXPECT_EQ(entries(), (std::set<std::string>{"data.txt", "later", "link.txt"}));
  EXPECT_TRUE(fs::is_empty("later"));
}

TEST_F(AtomicFile, ASymbolicLinkStaysALinkToTheReplacedFile) {
  fs::create_directory("real");
  write_text("real/target.txt", "old");
  fs::create_symlink("real/target.txt", "link.txt");
  // The save has to go to the end of the link. Renaming a new file over link.txt itself would turn
  // it into a regular file and leave the old text in real/target.txt.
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
    // The message gives the path as the caller wrote it, not the name of some temporary file.
    EXPECT_STREQ(e.what(), "cannot write missing/data.txt: No such file or directory");
  }
}

// An empty handler is not the same as SIG_IGN: an ignored signal interrupts no system call, a
// handled one does.
void ignore_signal(int) {}

TEST(WriteAll, SurvivesShortAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 1 MiB is far more than a pipe holds by default on Linux (64 KiB), so the child blocks again
  // and again while the parent drains the pipe in pieces of 512 bytes.
  const std::string data(1 << 20, 'x');
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A timer signal without SA_RESTART cuts the blocking writes into a full
    // pipe short, or fails them with EINTR before any byte went through.
    ::close(fds[0]);
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    ::sigaction(SIGALRM, &action, nullptr);
    // The first expiry and the interval are both 1000 microseconds. With an interval of zero the
    // timer would fire only once.
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every_millisecond, nullptr);
    try {
      write_all(fds[1], data.data(), data.size());
    } catch (...) {
      std::_Exit(1);
    }
    // Leaves without running exit handlers or going on with the test runner, of which the child is
    // a copy.
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string received;
  char buffer[512];
  // read() gives 0 only when no process holds the write end open any more, so the parent has to
  // close its own copy before this loop or it would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(received, data);

  // An invalid descriptor is a lasting error, which must come out as an exception and not be
  // retried like an interruption.
  EXPECT_THROW(write_all(-1, "x", 1), std::system_error);
}

TEST_F(AtomicFile, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  int number = 0;
  for (const testing::NotRegular& node : testing::kNotRegular) {
    SCOPED_TRACE(node.kind);
    // Each kind of node gets a numbered folder of its own, so that the list of names taken before
    // and after the save concerns this node alone.
    const fs::path folder = std::to_string(++number);
    fs::create_directory(folder);
    const fs::path target = folder / "out.txt";
    node.make(target);
    const std::string before = testing::describe_entry(target);
    const std::set<std::string> names = testing::names_in(folder);
    // When the target is a link, the message is expected to name its end too, in the same form as
    // for links to regular files.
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
  // Gives 0 for the expected refusal, 1 for a save that went through and 2 for a refusal with
  // another message, so that the result fits into one number whichever way it is run.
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
  // Two links in a row: links/two.txt leads to links/two-next.txt, and that leads to real/two.txt.
  // The save must follow both and leave both in place.
  fs::create_symlink("two-next.txt", "links/two.txt");
  fs::create_symlink("../real/two.txt", "links/two-next.txt");
  fs::create_symlink(dir_ / "real/three.txt", "three.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"links/one.txt", "real/one.txt"},
      {"links/two.txt", "real/two.txt"},
      {"three.txt", "real/three.txt"},
  };
  for (const auto& [link, end] : cases) {
    // The content is the link's own name, so text that landed at the end of another link would be
    // noticed.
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
  // A loop has no end that could be named, so its message leaves out the link part. The link
  // lost.txt does have an end, in a folder that is missing, and the message shows it.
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

// Follows symbolic links, so for a link the result describes the file at its end.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs `body` in a child process; its exit status, or -1.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 99 stays in place when a std::exception leaves the body, which keeps that case apart from
    // the small numbers the bodies return.
    int status = 99;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    // Only this status reaches the parent. A failing EXPECT inside the body would be recorded in
    // the child's memory and lost, so a body must return what it finds as a number.
    std::_Exit(status);
  }
  int status = 0;
  // A failed fork, a failed wait and a child ended by a signal all come out as -1, which no exit
  // status can equal.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Another user's entries in a folder that everybody may write, sticky as the
// system's folder for temporary files is: a link to a file only root may
// read, a link to a file not yet there in a folder only root may write, and
// a file of that user's own. Made twice, so that the kernel's own open()
// can be tried on one and the save on the other.
fs::path make_shared_folder(const fs::path& base) {
  const fs::path shared = base / "shared", system = base / "system";
  fs::create_directories(shared);
  fs::create_directory(system);
  // The modes are set by chmod because the umask would take bits away from a mode given at
  // creation.
  EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(::chmod(system.c_str(), 0700), 0);
  std::ofstream(system / "secret") << "root's own";
  fs::create_symlink(system / "secret", shared / "x.orv");
  fs::create_symlink(system / "new.png", shared / "y.png");
  std::ofstream(shared / "theirs.orv") << "theirs";
  // lchown changes the link itself. chown would follow x.orv and give the secret file away, and it
  // would fail on y.png, whose end does not exist.
  for (const char* name : {"x.orv", "y.png", "theirs.orv"})
    EXPECT_EQ(::lchown((shared / name).c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  return shared;
}

TEST_F(AtomicFile, InAStickyFolderASaveFollowsAndOpensOnlyWhatOpenWould) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "only root can give a link to another user";
  const fs::path tried = make_shared_folder(dir_ / "tried"), saved = make_shared_folder(dir_ / "saved");
  std::map<std::string, int> kernel;
  for (const char* name : {"x.orv", "y.png", "theirs.orv"}) {
    SCOPED_TRACE(name);
    // What open() does in the first folder is the yardstick for the save in the second. O_CREAT
    // has to be among the flags, because the kernel's rule for regular files in sticky folders
    // applies to opens that may create.
    const int fd = ::open((tried / name).c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    kernel[name] = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    // Takes in the folder behind the links as well as the entry, since a save that wrongly
    // followed a link would leave its trace there.
    const std::string before =
        testing::describe_entry(saved / name) + testing::describe_entry(saved / "../system");
    // Either outcome passes as long as it agrees with open(): a save that succeeds needs a
    // recorded 0, and one that fails needs the same errno.
    try {
      write_string(saved / name, "new");
      EXPECT_EQ(kernel[name], 0) << "the save went where open() does not";
      EXPECT_EQ(read_text(saved / name), "new");
    } catch (const FileError& e) {
      EXPECT_EQ(e.code().value(), kernel[name]) << e.what();
      EXPECT_EQ(e.reason(), "Permission denied");
      EXPECT_EQ(testing::describe_entry(saved / name) + testing::describe_entry(saved / "../system"), before);
    }
  }
  // Under the kernel's rules as Debian sets them, all three are refused.
  const auto setting = [&](const char* name) {
    return std::atoi(read_text(std::string("/proc/sys/fs/") + name).c_str());
  };
  // The refusals are demanded only where the setting is on, so the test also holds on a system
  // that has the rule switched off.
  if (setting("protected_symlinks") > 0) {
    EXPECT_EQ(kernel["x.orv"], EACCES);
    EXPECT_EQ(kernel["y.png"], EACCES);
  }
  if (setting("protected_regular") > 0) {
    EXPECT_EQ(kernel["theirs.orv"], EACCES);
  }
}

// An access ACL that lets the user nobody read, in the kernel's own layout.
std::string acl_letting_nobody_read() {
  // Each entry takes 2 + 2 + 4 = 8 bytes with no padding, so the array can be appended as it lies
  // in memory. With the 4 bytes of the version, the five entries make 44 bytes.
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  const Entry entries[] = {{0x01, 6, kNoId},
                           {0x02, 4, testing_support::kNobody},
                           {0x04, 4, kNoId},
                           {0x10, 4, kNoId},
                           {0x20, 0, kNoId}};
  const std::uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

std::map<std::string, std::string> attributes_of(const fs::path& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
  // listxattr fills the buffer with names that each end in a NUL, and returns their total size.
  // After "user.note", 9 characters long, the next name starts 10 bytes further on. On failure the
  // size is -1, the loop does not run and the map stays empty.
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t n = ::getxattr(path.c_str(), names + at, value, sizeof value);
    // An attribute whose value cannot be read still gets an entry, so its name counts in a
    // comparison.
    attributes[names + at] = n < 0 ? "?" : std::string(value, static_cast<std::size_t>(n));
  }
  return attributes;
}

TEST_F(AtomicFile, AReplacedFileKeepsItsOwnerGroupModeAndExtendedAttributes) {
  write_text("kept.orv", "old");
  const std::string acl = acl_letting_nobody_read();
  if (::setxattr("kept.orv", "user.note", "kept", 4, 0) != 0 ||
      ::setxattr("kept.orv", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "this file system takes no extended attributes or ACLs: " << std::strerror(errno);
  // Comes after the ACL is set, because setting an access ACL also changes the permission bits of
  // the mode. The leading 2 is the set-group-ID bit, which has to survive the save too.
  ASSERT_EQ(::chmod("kept.orv", 02640), 0);
  // Root saves another user's file; any other user its own.
  if (testing_support::running_as_root()) {
    ASSERT_EQ(::chown("kept.orv", testing_support::kNobody, testing_support::kNobody), 0);
  }
  // Taken after the last change of mode and owner, so the comparison starts from what the file
  // system really holds, whatever the calls above did to each other's results.
  const struct stat before = stat_of("kept.orv");
  const auto attributes = attributes_of("kept.orv");

  write_string("kept.orv", "new");
  const struct stat after = stat_of("kept.orv");
  EXPECT_EQ(read_text("kept.orv"), "new");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(attributes_of("kept.orv"), attributes);
  // Without this, the comparison above would also pass if the ACL were absent both before and
  // after.
  EXPECT_EQ(attributes.count("system.posix_acl_access"), 1u);
  EXPECT_EQ(entries(), (std::set<std::string>{"kept.orv"}));
}

TEST_F(AtomicFile, AGroupTheSaverCannotGiveIsKeptByWritingIntoTheFile) {
  if (!testing_support::running_as_root())
    GTEST_SKIP() << "only root can give a file a group its owner is not in";
  write_text("shared.orv", "old content");
  ASSERT_EQ(::chown("shared.orv", testing_support::kNobody, 4242), 0);
  ASSERT_EQ(::chmod("shared.orv", 0664), 0);
  // Everybody may create files here, so the folder is no obstacle to a replacement. What stands in
  // its way is the group, which the user nobody could not give to a new file.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const struct stat before = stat_of("shared.orv");
  EXPECT_EQ(run_as_nobody(
                [] {
                  write_string("shared.orv", "new");
                  return 0;
                },
                false),
            0);
  const struct stat after = stat_of("shared.orv");
  EXPECT_EQ(read_text("shared.orv"), "new");
  // The same inode shows that the file was written into. A new file renamed over it would have
  // another number.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_gid, 4242u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(entries(), (std::set<std::string>{"shared.orv"}));
}

TEST_F(AtomicFile, HardLinksAndAFolderThatTakesNoNewFileAreKeptByWritingIntoTheFile) {
  write_text("one.orv", "old content, longer than the new");
  fs::create_hard_link("one.orv", "two.orv");
  // A rename would part the two names: one.orv would hold the new text and two.orv still the old
  // one.
  write_string("one.orv", "new");
  EXPECT_EQ(read_text("two.orv"), "new");
  EXPECT_EQ(stat_of("one.orv").st_ino, stat_of("two.orv").st_ino);
  EXPECT_EQ(entries(), (std::set<std::string>{"one.orv", "two.orv"}));

  fs::create_directory("closed");
  write_text("closed/mine.png", "old");
  write_text("closed/write-only.png", "old");
  ASSERT_EQ(::chmod("closed/write-only.png", 0200), 0);
  // Without the write right on the folder no temporary file can be created in it, which leaves
  // writing into the existing file as the only way.
  ASSERT_EQ(::chmod("closed", 0555), 0);
  // The absolute path with links resolved is the form in which the error message names the folder.
  const std::string folder = fs::canonical("closed").string();
  EXPECT_EQ(run_as_nobody([&] {
              write_string("closed/mine.png", "a longer new content");
              // Neither way is open: the folder takes no new file, and the
              // old content of a file that cannot be read cannot be kept.
              try {
                write_string("closed/write-only.png", "new");
                return 1;
              } catch (const FileError& e) {
                return e.what() == "cannot write closed/write-only.png: the folder " + folder +
                                       " takes no new file: Permission denied"
                           ? 0
                           : 2;
              }
            }),
            0);
  EXPECT_EQ(read_text("closed/mine.png"), "a longer new content");
  // The mode 0200 gives no right to read, so it is opened up before the content is compared.
  ASSERT_EQ(::chmod("closed/write-only.png", 0600), 0);
  EXPECT_EQ(read_text("closed/write-only.png"), "old");
  EXPECT_EQ(testing::names_in("closed"), (std::set<std::string>{"mine.png", "write-only.png"}));
}

// In a mount namespace of a child process of its own, so that nothing of it
// outlives the test.
std::string own_mount_namespace() {
  // Returns an empty string on success and the reason otherwise. Unsharing alone is not enough:
  // the copied mounts keep their propagation, and on shared ones a later mount would appear
  // outside too, so the whole tree is first made private.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("no mount namespace: ") + std::strerror(errno);
  return {};
}

TEST_F(AtomicFile, AFileMountedOverAnotherIsWrittenIntoAndTheMountStays) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "only root can mount a file";
  write_text("source.json", "old");
  write_text("config.json", "underneath");
  const int status = in_child([&] {
    if (const std::string why = own_mount_namespace(); !why.empty())
      return (std::fprintf(stderr, "%s\n", why.c_str()), 3);
    // A rename onto a mount point is refused by the kernel, so the save can succeed only by
    // writing into the mounted file.
    if (::mount("source.json", "config.json", nullptr, MS_BIND, nullptr) != 0) return 4;
    write_string("config.json", "new");
    return read_text("config.json") == "new" ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  // Seen from outside the child there is no mount: the new text has reached source.json, and the
  // file that was covered kept its own.
  EXPECT_EQ(read_text("source.json"), "new");
  EXPECT_EQ(read_text("config.json"), "underneath");
  EXPECT_EQ(entries(), (std::set<std::string>{"config.json", "source.json"}));
}

TEST_F(AtomicFile, AFullDiskDuringAWriteIntoTheFilePutsTheOldContentBack) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "only root can mount a small disk";
  fs::create_directory("disk");
  const int status = in_child([&] {
    if (const std::string why = own_mount_namespace(); !why.empty())
      return (std::fprintf(stderr, "%s\n", why.c_str()), 3);
    if (::mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0) return 4;
    const std::string old(3000, 'o');
    write_text("disk/one.orv", old);
    // The second link makes the save write into the file, the way in which a failure can damage
    // the old content.
    fs::create_hard_link("disk/one.orv", "disk/two.orv");
    {
      // Fills the disk in pieces of 4096 bytes until the stream fails, and closes it at the end of
      // the block. The old 3000 bytes fit in one such piece, while the 20000 new ones need five,
      // so the new text cannot fit.
      std::ofstream filler("disk/filler", std::ios::binary);
      while (filler << std::string(4096, 'x')) {
      }
    }
    try {
      write_string("disk/one.orv", std::string(20000, 'n'));
      return 5;
    } catch (const FileError& e) {
      if (std::string(e.what()) != "cannot write disk/one.orv: No space left on device") {
        std::fprintf(stderr, "%s\n", e.what());
        return 6;
      }
    }
    const bool kept = read_text("disk/one.orv") == old && read_text("disk/two.orv") == old &&
                      testing::names_in("disk") == std::set<std::string>{"filler", "one.orv", "two.orv"};
    return kept ? 0 : 7;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(AtomicFile, EveryNameTheFileSystemTakesCanBeSaved) {
  std::string kanji;
  for (int i = 0; i < 80; ++i) kanji += "地";
  // The character takes 3 bytes in UTF-8, so the last name has 80 * 3 + 4 = 244 bytes. 255 bytes
  // is the usual limit for a name on Linux, and there a temporary name formed by adding to the
  // target's own would be too long.
  const std::string names[] = {std::string(242, 'a'), std::string(255, 'b'), kanji + ".orv"};
  for (const std::string& name : names) {
    // The first save creates the file and the second replaces it, so both ways meet the long name.
    write_string(name, "first");
    write_string(name, "second");
    EXPECT_EQ(read_text(name), "second") << name.size();
  }
  EXPECT_EQ(entries(), std::set<std::string>(std::begin(names), std::end(names)));
}

TEST_F(AtomicFile, TheTemporaryFileIsNeverReadableByMoreUsersThanTheFile) {
  const mode_t previous = ::umask(022);
  write_text("private.orv", "old");
  ::chmod("private.orv", 0600);
  std::vector<mode_t> others;
  write_file_atomically("private.orv", [&](int fd) {
    // The writer runs while the temporary file exists, so a listing made from inside it catches
    // that file with its mode at that moment.
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != "private.orv") others.push_back(stat_of(entry.path()).st_mode & 07777);
    write_all(fd, "new", 3);
  });
  ::umask(previous);
  // Expects exactly one other entry, with mode 0600. Under the umask 022 a file created in the
  // plain way would have 0644 and be readable by others until its mode was changed.
  EXPECT_EQ(others, std::vector<mode_t>{0600});
  EXPECT_EQ(read_text("private.orv"), "new");
}

TEST_F(AtomicFile, ANameGivenToAnotherFileDuringTheWriteIsLeftToIt) {
  const struct {
    const char* what;
    void (*make)(const fs::path&);
    const char* reason;
    const char* after;
  } cases[] = {
      {"FIFO", testing::make_fifo, "Not a regular file", "FIFO"},
      {"file", [](const fs::path& path) { write_text(path, "theirs"); },
       "Replaced while it was being written", "file holding \"theirs\""},
  };
  // Renamed into place, or written into a file with a second link.
  for (const bool linked : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linked ? ", linked" : ""));
      write_text("out.orv", "old");
      if (linked) fs::create_hard_link("out.orv", "other.orv");
      try {
        // The writer itself takes the name away and gives it to something else, so the change is
        // sure to fall between the start of the save and its end.
        write_file_atomically("out.orv", [&](int fd) {
          fs::remove("out.orv");
          c.make("out.orv");
          write_all(fd, "new", 3);
        });
        ADD_FAILURE();
      } catch (const FileError& e) {
        EXPECT_EQ(e.what(), std::string("cannot write out.orv: ") + c.reason);
      }
      EXPECT_EQ(testing::describe_entry("out.orv"), c.after);
      // other.orv is still the original file, so it must hold the old text after the failed save.
      if (linked) {
        EXPECT_EQ(read_text("other.orv"), "old");
      }
      // Clears the folder for the next case. In the runs without a second link other.orv does not
      // exist, and fs::remove then just returns false.
      fs::remove("out.orv");
      fs::remove("other.orv");
      EXPECT_TRUE(entries().empty());
    }
  }
}

}  // namespace
}  // namespace orvelin
