#pragma once

#include <filesystem>
#include <string>

namespace orvelin {

// The whole content of a file. Throws std::system_error whose message names
// the path ("cannot read Language/menu.json: No such file or directory"); a
// folder fails with "Is a directory".
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace orvelin
