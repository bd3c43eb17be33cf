#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/descriptor.h"
#include "core/file_error.h"
#include "core/regular_file.h"
#include "core/rewrite_in_place.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::error_code code, std::string reason = {}) {
  throw FileError(code, "", "", std::move(reason));
}

[[noreturn]] void fail_errno(int error = errno) { fail({error, std::generic_category()}); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How a failure names the target: "P", or "P (a link to Q)" when P is a
// symbolic link whose chain ends at Q, which need not exist. A relative link
// counts from its own folder. Only for messages: the kernel resolves the
// links that a save follows.
std::string describe(const fs::path& target) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path file = target;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return file == target ? target.string() : target.string() + " (a link to " + file.string() + ")";
    std::error_code ec;
    const fs::path points_to = fs::read_symlink(file, ec);
    if (ec) break;
    file = file.parent_path() / points_to;
  }
  return target.string();  // a loop
}

// The file that a save writes, opened as open() opens a file for writing:
// the kernel follows the links, or refuses to, and checks the rights.
struct Target {
  Descriptor fd;
  struct stat st {};
  bool readable = false;  // open for reading too, so its old content can be kept
  bool created = false;   // there was no such file: this save made it
};

Target open_target(const fs::path& path) {
  Target target;
  {
    // An O_PATH descriptor opens nothing for reading or writing, so a FIFO
    // or a device is looked at without any effect of its own.
    const Descriptor probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (probe.get() >= 0) {
      if (::fstat(probe.get(), &target.st) != 0) fail_errno();
      if (const std::error_code error = regular_file_error(target.st.st_mode)) fail(error);
    } else if (errno == ENOENT) {
      target.created = true;  // unless a folder on the way is missing, which the open below reports
    } else {
      fail_errno();
    }
  }
  // O_CREAT as for any file opened for writing: it brings the kernel's rules
  // for files in sticky folders (fs.protected_regular) and creates the end
  // of a link that leads to no file yet. O_NONBLOCK keeps a FIFO put there
  // meanwhile from blocking the open.
  constexpr int kFlags = O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const struct stat probed = target.st;
  target.fd = Descriptor(::open(path.c_str(), O_RDWR | kFlags, 0666));
  target.readable = target.fd.get() >= 0;
  if (!target.readable && errno == EACCES)
    target.fd = Descriptor(::open(path.c_str(), O_WRONLY | kFlags, 0666));
  if (target.fd.get() < 0) fail_errno();
  if (::fstat(target.fd.get(), &target.st) != 0) fail_errno();
  if (const std::error_code error = regular_file_error(target.st.st_mode)) fail(error);
  if (!target.created && !same_file(target.st, probed)) fail(replaced_meanwhile_error());
  ::fcntl(target.fd.get(), F_SETFL, ::fcntl(target.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return target;
}

// The folder that holds the opened file, found from its descriptor (so
// after every link) and checked to hold it under `name`, for a temporary
// file renamed over it.
struct Folder {
  Descriptor fd;  // O_PATH
  std::string path;
  std::string name;
};

std::optional<Folder> folder_of(const Target& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(target.fd.get());
  std::vector<char> buffer(4097);
  const ssize_t n = ::readlink(self.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) == buffer.size() || buffer[0] != '/') return std::nullopt;
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  Folder folder{Descriptor(), slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  folder.fd = Descriptor(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  // A file removed meanwhile reads as "… (deleted)" and is found nowhere.
  if (folder.fd.get() < 0 || ::fstatat(folder.fd.get(), folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(st, target.st))
    return std::nullopt;
  return folder;
}

// A file mounted over another (a bind mount of one file) cannot be renamed over.
bool is_mount_point(int fd) {
  struct statx stx {};
  return ::statx(fd, "", AT_EMPTY_PATH, 0, &stx) == 0 && (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// A new file of mode 0600 in the target's folder: nobody but its owner can
// open it before it takes the old file's owner and mode. Its name does not
// grow with the target's, so every name the file system takes can be saved.
class TemporaryFile {
 public:
  // Empty, with the reason in `refused`, when the folder takes no new file.
  static std::optional<TemporaryFile> create(const Folder& folder, std::error_code& refused) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, ".orvelin-%08x.tmp", static_cast<unsigned>(random()));
      const int fd =
          ::openat(folder.fd.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) return TemporaryFile(folder, name, fd);
      if (errno == EACCES || errno == EPERM || errno == EROFS) {
        refused = {errno, std::generic_category()};
        return std::nullopt;
      }
      if (errno != EEXIST) fail_errno();
    }
    fail_errno(EEXIST);
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_(other.folder_), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;

  ~TemporaryFile() {
    if (!name_.empty() && ::unlinkat(folder_, name_.c_str(), 0) != 0)
      std::fprintf(stderr, "cannot remove temporary file %s: %s\n", name_.c_str(), std::strerror(errno));
  }

  int fd() const { return fd_.get(); }

  // Puts the file in place of `name`; it is no longer removed afterwards.
  void rename_to(const std::string& name) {
    if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) fail_errno();
    name_.clear();
  }

 private:
  TemporaryFile(const Folder& folder, std::string name, int fd)
      : folder_(folder.fd.get()), name_(std::move(name)), fd_(fd) {}

  int folder_;
  std::string name_;
  Descriptor fd_;
};

std::vector<std::string> attribute_names(int fd) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
    if (size < 0) fail_errno();
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) fail_errno();  // the list grew meanwhile: ask again
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    names.emplace_back(list.data() + at);
    at += names.back().size() + 1;
  }
  return names;
}

// Gives `to` the extended attributes of `from` and no others; false when the
// saver may not set or remove one of them (security.*, trusted.*).
bool copy_attributes(int from, int to) {
  const std::vector<std::string> wanted = attribute_names(from);
  for (const std::string& name : attribute_names(to))
    if (std::ranges::find(wanted, name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
      return false;
  std::vector<char> value;
  for (const std::string& name : wanted) {
    ssize_t size;
    for (;;) {
      size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      size = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
      return false;
  }
  return true;
}

// Gives the temporary file what the old file is: owner, group, extended
// attributes (ACLs among them) and mode, in this order, since a change of
// owner clears the set-user-ID bit and an ACL sets the group bits. False
// when one of them cannot be given.
bool take_attributes(const Target& target, int temp) {
  const struct stat& old = target.st;
  struct stat st {};
  if (::fstat(temp, &st) != 0) fail_errno();
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && ::fchown(temp, old.st_uid, old.st_gid) != 0) {
    if (errno == EPERM) return false;
    fail_errno();
  }
  if (!copy_attributes(target.fd.get(), temp)) return false;
  if (::fchmod(temp, old.st_mode & 07777) != 0) {
    if (errno == EPERM) return false;
    fail_errno();
  }
  // The kernel drops a set-group-ID bit for a group the saver is not in.
  if (::fstat(temp, &st) != 0) fail_errno();
  return st.st_uid == old.st_uid && st.st_gid == old.st_gid && (st.st_mode & 07777) == (old.st_mode & 07777);
}

// An encode may take seconds: just before the new content takes the old
// one's place, the name must still lead to the file that was opened.
void check_still_there(const fs::path& path, const Target& target, const Folder* folder) {
  const auto check = [&](int result, const struct stat& st) {
    if (result != 0) fail_errno();
    if (const std::error_code error = regular_file_error(st.st_mode)) fail(error);
    if (!same_file(st, target.st)) fail(replaced_meanwhile_error());
  };
  struct stat st {};
  check(::stat(path.c_str(), &st), st);
  if (folder) check(::fstatat(folder->fd.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
}

// Makes a completed rename survive a crash; not every file system can sync a
// folder, and the data itself is already on disk, so failures are ignored.
void sync_folder(const Folder& folder) {
  const Descriptor fd(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void save(const fs::path& path, const Target& target, const std::optional<Folder>& folder,
          const std::function<void(int fd)>& write) {
  std::error_code folder_refused;
  std::optional<TemporaryFile> temp = folder && target.st.st_nlink == 1 && !is_mount_point(target.fd.get())
                                          ? TemporaryFile::create(*folder, folder_refused)
                                          : std::nullopt;
  const bool by_rename = temp && take_attributes(target, temp->fd());
  if (!by_rename && !target.readable) {
    // Neither way is open: say what refused.
    if (folder_refused)
      fail(folder_refused, "the folder " + folder->path + " takes no new file: " + folder_refused.message());
    fail_errno(EACCES);
  }
  // Rewritten in place, the new content waits beside the file when its
  // folder takes one, else in memory.
  Descriptor in_memory;
  if (!temp) {
    in_memory = Descriptor(::memfd_create("orvelin-save", MFD_CLOEXEC));
    if (in_memory.get() < 0) fail_errno();
  }
  const int content = temp ? temp->fd() : in_memory.get();
  write(content);
  if (by_rename) {
    if (::fsync(content) != 0) fail_errno();
    check_still_there(path, target, &*folder);
    try {
      temp->rename_to(folder->name);
      sync_folder(*folder);
      return;
    } catch (const FileError& e) {
      // A mount point that the check above could not see.
      if (e.code() != std::errc::device_or_resource_busy || !target.readable) throw;
    }
  }
  check_still_there(path, target, folder ? &*folder : nullptr);
  rewrite_in_place(target.fd.get(), content);
}

// A file that this save created is removed when the save fails, so that a
// failure leaves nothing behind.
void remove_created(const Target& target, const std::optional<Folder>& folder) {
  struct stat st {};
  if (folder && ::fstatat(folder->fd.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(st, target.st) && ::unlinkat(folder->fd.get(), folder->name.c_str(), 0) != 0)
    std::fprintf(stderr, "cannot remove %s/%s: %s\n", folder->path.c_str(), folder->name.c_str(),
                 std::strerror(errno));
}

}  // namespace

void write_file_atomically(const fs::path& target, const std::function<void(int fd)>& write) {
  try {
    const Target file = open_target(target);
    const std::optional<Folder> folder = folder_of(file);
    try {
      save(target, file, folder, write);
    } catch (...) {
      if (file.created) remove_created(file, folder);
      throw;
    }
  } catch (const FileError& e) {
    throw FileError(e.code(), "cannot write", describe(target), e.reason());
  } catch (const std::system_error& e) {
    throw FileError(e.code(), "cannot write", describe(target));
  }
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write failed");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace orvelin
