#pragma once

#include <sys/types.h>

#include <system_error>

namespace orvelin {

// The program reads and replaces only regular files: a FIFO would block, a
// device may never end or be destroyed by a rename. Given the mode of what a
// path names (after its links), the failure to report: none for a regular
// file, EISDIR ("Is a directory") for a folder, else "Not a regular file".
std::error_code regular_file_error(mode_t mode);

// A save that finds, just before it puts the new file in place, that the
// name no longer names the file it opened ("Replaced while it was being
// written"); nothing was changed.
std::error_code replaced_meanwhile_error();

}  // namespace orvelin
