#include "core/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/descriptor.h"
#include "core/file_error.h"
#include "core/regular_file.h"

namespace orvelin {
namespace {

[[noreturn]] void fail(std::error_code error, const std::filesystem::path& path, std::string reason = {}) {
  throw FileError(error, "cannot read", path.string(), std::move(reason));
}

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
  fail(std::error_code(error, std::generic_category()), path);
}

void refuse_unless_regular(const struct stat& st, const std::filesystem::path& path) {
  if (const std::error_code error = regular_file_error(st.st_mode)) fail(error, path);
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
  // What is no regular file is refused before it is opened, since opening a
  // device can have effects of its own; a missing path fails at the open.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) refuse_unless_regular(st, path);
  // O_NONBLOCK keeps the open from waiting for a writer, should a FIFO have
  // taken the file's place meanwhile; the descriptor's own type decides.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, path);
  if (::fstat(fd.get(), &st) != 0) fail(errno, path);
  refuse_unless_regular(st, path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxReadSize) {
    fail(std::make_error_code(std::errc::file_too_large), path,
         "the file is too large: " + std::to_string(size) + " bytes (the limit is " +
             std::to_string(kMaxReadSize) + ")");
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);  // ordinary reads from here on

  // At most the size found: a file that grows meanwhile is cut there, one
  // that shrinks ends early.
  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t used = 0;
  while (used < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, path);
    }
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

}  // namespace orvelin
