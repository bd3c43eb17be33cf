#pragma once

#include <filesystem>
#include <string>

namespace orvelin {

// The whole content of a regular file (links followed). Throws
// std::system_error whose message names the path ("cannot read
// Language/menu.json: No such file or directory"); a folder fails with "Is a
// directory", a FIFO, socket or device with "Not a regular file", without
// blocking or reading.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace orvelin
