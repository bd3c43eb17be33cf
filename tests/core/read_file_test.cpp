#include "core/read_file.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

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
    const fs::path path = std::to_string(++number);
    node.make(path);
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

}  // namespace
}  // namespace orvelin
