/*
 * Overwrites one open file with the content of another and undoes the change when a step fails.
 * rewrite_in_place saves the part of the target that is about to be lost, copies the source over
 * it in chunks, flushes, and then cuts a longer old file to size; put_back works from the saved
 * bytes. The reads and writes name their offsets, so the descriptors' own positions neither matter
 * nor move.
 */
#include "core/rewrite_in_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_error.h"

namespace orvelin {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

off_t size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno("cannot look at the file");
  return st.st_size;
}

// Reads `size` bytes at `offset`; a file that ends before them is an error.
void read_exactly(int fd, char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot read the file");
    // Without this the loop would never end on a file that shrank after it was measured.
    if (n == 0) throw std::system_error(EIO, std::generic_category(), "the file ended early");
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
}

// pwrite may take fewer bytes than asked, so the loop goes on with the rest.
void write_exactly(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot write the file");
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
}

void copy_content(int source, int target, off_t size) {
  std::vector<char> buffer(1 << 20);
  for (off_t offset = 0; offset < size;) {
    const auto n =
        static_cast<std::size_t>(std::min<off_t>(size - offset, static_cast<off_t>(buffer.size())));
    read_exactly(source, buffer.data(), n, offset);
    write_exactly(target, buffer.data(), n, offset);
    offset += static_cast<off_t>(n);
  }
}

// `old` holds only the start of the file, up to the new size, so ftruncate settles the rest: with
// 4 old bytes and 7 of 10 new ones written, it cuts the file back to 4.
void put_back(int target, const std::vector<char>& old, off_t old_size) {
  write_exactly(target, old.data(), old.size(), 0);
  if (::ftruncate(target, old_size) != 0) throw_errno("cannot restore the file's size");
  if (::fsync(target) != 0) throw_errno("cannot flush the file to disk");
}

}  // namespace

void rewrite_in_place(int target, int source) {
  const off_t new_size = size_of(source);
  const off_t old_size = size_of(target);
  // Only what the new content overwrites needs keeping: a longer old file
  // keeps its tail until the end, a shorter one is cut back to its size.
  std::vector<char> old;
  try {
    old.resize(static_cast<std::size_t>(std::min(new_size, old_size)));
  } catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category(), "cannot keep the old content");
  }
  read_exactly(target, old.data(), old.size(), 0);

  try {
    copy_content(source, target, new_size);
    // Flushed before the cut, since the tail that the cut removes is not in `old` and could not be
    // restored.
    if (::fsync(target) != 0) throw_errno("cannot flush the file to disk");
    // The new content is complete; what is left of the old is cut off.
    if (new_size < old_size && ::ftruncate(target, new_size) != 0) throw_errno("cannot cut the file");
  } catch (const std::system_error& failure) {
    try {
      put_back(target, old, old_size);
    } catch (const std::system_error& again) {
      throw FileError(failure.code(), "", "",
                      failure.code().message() +
                          ", and the old content could not be put back: " + again.code().message());
    }
    throw;
  }
  // Outside the try because the tail is gone by now: on a failure here the new content stays and
  // the error is only reported.
  if (new_size < old_size && ::fsync(target) != 0) throw_errno("cannot flush the file to disk");
}

}  // namespace orvelin
