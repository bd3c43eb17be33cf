/*
 * Compares the staged install with the source tree: which entries exist, where the link in bin
 * points, and whether the shipped files are unchanged. It reads the stage without running the
 * program.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include "tests/e2e/e2e_fixture.h"

namespace orvelin::e2e {
namespace {

using ::testing::UnorderedElementsAreArray;

// Folders are listed as well as files, so expected lists must name both.
std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, content] : snapshot(folder)) names.push_back(name);
  return names;
}

// The tree that e2e.install staged: `cmake --install` with DESTDIR, for a
// prefix that does not exist on this machine.
TEST(InstallLayout, PutsTheProgramAndItsFilesInOneFolderWithARelativeLinkInBin) {
  const fs::path stage = ORVELIN_E2E_STAGE_DIR;
  const fs::path prefix_path = ORVELIN_E2E_PREFIX;
  EXPECT_FALSE(fs::exists(prefix_path)) << "the install wrote outside DESTDIR";
  EXPECT_THAT(names_below(stage), ::testing::Contains(prefix_path.relative_path().string()));
  // The root has to be stripped first: joining a path with an absolute one would discard the stage
  // and give the real prefix.
  const fs::path prefix = stage / prefix_path.relative_path();
  const fs::path source = ORVELIN_SOURCE_DIR;

  std::vector<std::string> expected = {"bin",
                                       "bin/orvelin",
                                       "lib",
                                       "lib/orvelin",
                                       "lib/orvelin/orvelin",
                                       "lib/orvelin/orvelin_icon64.ico",
                                       "lib/orvelin/Language"};
  // Language files are taken from the source tree, so a new translation needs no change here.
  for (const auto& [name, content] : snapshot(source / "Language"))
    expected.push_back("lib/orvelin/Language/" + name);
  // Order does not matter, but a missing or an additional entry fails.
  EXPECT_THAT(names_below(prefix), UnorderedElementsAreArray(expected));

  const fs::path link = prefix / "bin" / "orvelin";
  const fs::path program_dir = prefix / "lib" / "orvelin";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link's own text is checked, because an absolute target would resolve to the wrong place
  // once the tree is moved.
  EXPECT_EQ(fs::read_symlink(link), "../lib/orvelin/orvelin");
  EXPECT_EQ(fs::canonical(link), fs::canonical(program_dir / "orvelin"));
  EXPECT_EQ(::access((program_dir / "orvelin").c_str(), X_OK), 0);
  EXPECT_EQ(snapshot(program_dir / "Language"), snapshot(source / "Language"));
  EXPECT_EQ(read_file(program_dir / "orvelin_icon64.ico"),
            read_file(source / "resources" / "orvelin_icon64.ico"));
}

}  // namespace
}  // namespace orvelin::e2e
