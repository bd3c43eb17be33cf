/*
 * Runs read_whole_file in a fresh temporary folder. A regular file is read through a symbolic
 * link, while other kinds of node and a file over kMaxReadSize must end in an exception that names
 * the path.
 */
#include "core/read_file.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "core/file_error.h"
#include "tests/core/temp_dir.h"
#include "tests/support/file_nodes.h"

namespace orvelin {
namespace {

namespace fs = std::filesystem;
using ReadFile = testing::TempDirTest;

TEST_F(ReadFile, ReadsARegularFileThroughALinkAndRefusesEverythingElseUnread) {
  write_text("real.txt", "content");
  fs::create_symlink("real.txt", "link.txt");
  EXPECT_EQ(read_whole_file("link.txt"), "content");

  int number = 0;
  for (const testing::NotRegular& node : testing::kNotRegularToRead) {
    SCOPED_TRACE(node.kind);
    // Numbered names give each node its own path, so those made earlier can stay where they are.
    const fs::path path = std::to_string(++number);
    node.make(path);
    // The entry is described before and after the call, so a read that altered the node would show
    // as a difference.
    const std::string before = testing::describe_entry(path);
    try {
      read_whole_file(path);
      ADD_FAILURE();
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.what(), "cannot read " + path.string() + ": " +
                              (node.folder ? "Is a directory" : "Not a regular file"));
    }
    EXPECT_EQ(testing::describe_entry(path), before);
  }
}

TEST_F(ReadFile, AFileBeyondTheLimitIsRefusedBeforeItIsRead) {
  // Sparse, so that only a reader that trusted the file would use the memory.
  write_text("big.orv", "{}");
  fs::resize_file("big.orv", 20ull << 30);
  write_text("limit.orv", "");
  // The limit is inclusive: exactly kMaxReadSize bytes are still read, while 20 * 2^30 =
  // 21474836480 bytes are refused.
  fs::resize_file("limit.orv", kMaxReadSize);
  EXPECT_EQ(read_whole_file("limit.orv").size(), kMaxReadSize);
  try {
    read_whole_file("big.orv");
    ADD_FAILURE();
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), std::errc::file_too_large);
    EXPECT_STREQ(e.what(),
                 "cannot read big.orv: the file is too large: 21474836480 bytes (the limit is 16777216)");
  }
}

}  // namespace
}  // namespace orvelin
