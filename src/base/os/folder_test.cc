/*
 * Checks the text-only FolderOf and, against real files and links in a temporary folder,
 * ResolvedPath.
 */
#include "base/os/folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

TEST(FolderTest, FolderOfAPathIsItsParentOrTheWorkingFolder) {
  EXPECT_EQ(FolderOf("/var/lib/qavo/qavo-server.json"), "/var/lib/qavo");
  EXPECT_EQ(FolderOf("state/qavo-server.json"), "state");
  EXPECT_EQ(FolderOf("qavo-server.json"), ".");
}

TEST(FolderTest, AResolvedPathLeadsPastEveryLinkAndDotDot) {
  const test::TempFolder temp;
  // The temporary folder may itself lie behind a link; without this step the expected paths would
  // differ from the resolved ones.
  const std::filesystem::path real = std::filesystem::canonical(temp.path());
  std::filesystem::create_directory(real / "data");
  std::filesystem::create_directory(real / "other");
  std::filesystem::create_directory_symlink(real / "data", real / "data-link");
  // The target does not exist yet, which a symbolic link allows; the file is written below, before
  // any path is resolved.
  std::filesystem::create_symlink(real / "data" / "state.json", real / "other" / "state.json");
  // Nothing creates gone.json, so this link stays dangling.
  std::filesystem::create_symlink(real / "data" / "gone.json", real / "other" / "dangling.json");
  {
    // The unnamed stream is destroyed at the end of the statement, which closes the file.
    std::ofstream(real / "data" / "state.json") << "{}";
  }
  const std::string state = (real / "data" / "state.json").string();
  // The first four rows reach one file directly, through a link to the file, and through a linked
  // folder combined with "..", and must all give the same text. The remaining three cover a path
  // whose file cannot be resolved.
  const struct {
    std::filesystem::path path;
    std::string resolved;
  } cases[] = {
      {real / "data" / "state.json", state},
      {real / "other" / "state.json", state},
      {real / "data-link" / ".." / "data" / "state.json", state},
      {real / "other" / ".." / "data-link" / "state.json", state},
      // A file yet to be made: its folder resolved.
      {real / "data-link" / "new.json", (real / "data" / "new.json").string()},
      // A link that leads nowhere stays itself: there is no file to lead to.
      {real / "other" / "dangling.json", (real / "other" / "dangling.json").string()},
      // No folder: left for the next step to report.
      {real / "missing" / "state.json", (real / "missing" / "state.json").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvedPath(c.path.string()), c.resolved) << c.path;
}

}  // namespace
}  // namespace qavo
