#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvelin {

// The settings, translation, parameter and icon files are a few kilobytes;
// a file above this many bytes is none of them.
inline constexpr std::uint64_t kMaxReadSize = 16 * 1024 * 1024;

// The whole content of a regular file (links followed). Throws FileError
// (core/file_error.h) whose message names the path ("cannot read
// Language/menu.json: No such file or directory"); a folder fails with "Is a
// directory", a FIFO, socket or device with "Not a regular file", without
// blocking or reading, and a file of more than kMaxReadSize bytes with "the
// file is too large: N bytes …" before anything is read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace orvelin
