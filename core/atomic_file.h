#pragma once

#include <filesystem>
#include <functional>

namespace orvelin {

// Saves a file so that only its content changes and a failure never leaves a
// half-written file in place of a good one. `write` receives a descriptor to
// write the new content to (from its start); the content reaches `target`
// only once `write` returned and it is on disk.
//
// `target` is opened as open() would open it for writing: the kernel follows
// its symbolic links (or refuses to, under fs.protected_symlinks), checks
// the rights and, for a name or a link that leads to no file yet, creates the
// file. What is no regular file is refused before it is opened ("Is a
// directory", "Not a regular file"). The old file keeps its owner, group,
// mode, hard links and extended attributes (ACLs among them): a temporary
// file beside it, which only its owner can open while it is written, takes
// all of them and is renamed over it; where a rename cannot keep them (an
// owner or group the saver cannot give, more than one hard link, a folder
// that takes no new file, a mount point), the new content is written into
// the file itself and the old put back if that write fails. Throws FileError
// (core/file_error.h), "cannot write P: …" or "cannot write P (a link to Q):
// …"; a file this save created is removed again on failure.
void write_file_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& write);

// Writes the whole buffer to `fd`, retrying short writes; throws
// std::system_error on failure.
void write_all(int fd, const void* data, std::size_t size);

}  // namespace orvelin
