#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "core/regular_file.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A temporary file beside the target; removed again unless it was renamed
// into place.
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& folder, const std::string& target_name) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
      path_ = folder / ("." + target_name + suffix + ".tmp");
      // Mode 0666 lets the umask decide, as for any file that open() creates.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
      if (errno != EEXIST) throw_errno("cannot create a temporary file");
    }
    throw_errno("cannot create a temporary file");
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && ::unlink(path_.c_str()) != 0)
      std::fprintf(stderr, "cannot remove temporary file %s: %s\n", path_.c_str(), std::strerror(errno));
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_errno("cannot close the temporary file");
  }

  void rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) throw_errno("cannot replace the file");
    path_.clear();
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Makes a completed rename survive a crash; not every file system can sync a
// folder, and the data itself is already on disk, so failures are ignored.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Where a write to `target` lands: the path itself, or the end of the chain of
// symbolic links that it starts, which need not exist yet (as for open() with
// O_CREAT). `existing` receives what that end names, if anything.
fs::path final_target(const fs::path& target, std::optional<struct stat>& existing) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path file = target;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      // A missing folder fails when the temporary file is made in it.
      if (errno == ENOENT) return file;
      throw_errno("cannot look at the file");
    }
    if (!S_ISLNK(st.st_mode)) {
      existing = st;
      return file;
    }
    if (links == kMaxLinks) throw std::system_error(ELOOP, std::generic_category(), "too many links");
    std::error_code ec;
    const fs::path points_to = fs::read_symlink(file, ec);
    if (ec) throw std::system_error(ec, "cannot read the link");
    // A relative link counts from the link's own folder.
    file = file.parent_path() / points_to;
  }
}

void replace_file(const fs::path& file, const std::optional<struct stat>& existing,
                  const std::function<void(int fd)>& write) {
  if (existing) {
    // A rename would put a regular file in place of a folder, FIFO, socket or
    // device; refuse before anything is opened (opening a FIFO would block).
    if (const std::error_code error = regular_file_error(existing->st_mode))
      throw std::system_error(error, "not a regular file");
    // Renaming over a read-only file would succeed; refuse it as open() would.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) throw_errno("not writable");
  }
  // The temporary file goes beside the file that is replaced, so the rename
  // stays on one file system.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";

  TemporaryFile temporary(folder, file.filename().string());
  if (existing && ::fchmod(temporary.fd(), existing->st_mode & 07777) != 0)
    throw_errno("cannot set the file mode");
  write(temporary.fd());
  if (::fsync(temporary.fd()) != 0) throw_errno("cannot flush the file to disk");
  temporary.close();
  temporary.rename_to(file);
  sync_folder(folder);
}

}  // namespace

void write_file_atomically(const fs::path& target, const std::function<void(int fd)>& write) {
  fs::path file = target;
  try {
    std::optional<struct stat> existing;
    file = final_target(target, existing);
    replace_file(file, existing, write);
  } catch (const std::system_error& e) {
    // Through a link, the file that could not be written is named as well.
    const std::string name =
        file == target ? target.string() : target.string() + " (a link to " + file.string() + ")";
    throw std::system_error(e.code(), "cannot write " + name);
  }
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write failed");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace orvelin
