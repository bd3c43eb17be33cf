#pragma once

namespace orvelin {

// Writes the content of `source` (a file read from its start) over the file
// `target`, open for reading and writing, keeping what the file is: its
// inode, and with it its owner, links and attributes. The bytes that the new
// content overwrites are held in memory until it is all on disk, and written
// back, with the old size, when a write fails (a full disk, a size limit);
// throws std::system_error then, or FileError when even that failed.
void rewrite_in_place(int target, int source);

}  // namespace orvelin
