#pragma once

#include <filesystem>
#include <functional>

namespace orvelin {

// Writes a file so that a failure never leaves a half-written file in place of
// a good one: `write` receives the descriptor of a new temporary file in the
// target's folder, which is renamed over `target` only when `write` returned
// and the data reached the disk. A symbolic link stays a link: the file at the
// end of its chain is written, and created if it does not exist yet. A target
// that exists and is not a regular file is refused before it is opened
// (std::system_error, "Is a directory" or "Not a regular file"), as is one that
// is not writable (EACCES); a replaced file keeps its permission bits. On
// failure the temporary file is removed and the failure rethrown with the
// target's name, and the linked file's, in its message.
void write_file_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& write);

// Writes the whole buffer to `fd`, retrying short writes; throws
// std::system_error on failure.
void write_all(int fd, const void* data, std::size_t size);

}  // namespace orvelin
