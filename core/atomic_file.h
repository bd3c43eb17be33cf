#pragma once

#include <filesystem>
#include <functional>

namespace orvelin {

// Writes a file so that a failure never leaves a half-written file in place of
// a good one: `write` receives the descriptor of a new temporary file in the
// target's folder, which is renamed over `target` only when `write` returned
// and the data reached the disk. A target that exists and is not writable is
// refused first (std::system_error, EACCES); a replaced file keeps its
// permission bits. On failure the temporary file is removed and the failure
// rethrown with the target's name in its message.
void write_file_atomically(const std::filesystem::path& target, const std::function<void(int fd)>& write);

// Writes the whole buffer to `fd`, retrying short writes; throws
// std::system_error on failure.
void write_all(int fd, const void* data, std::size_t size);

}  // namespace orvelin
