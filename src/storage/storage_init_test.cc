/*
 * Checks creating and opening a state file on real files, each test in a temporary folder of its
 * own. Messages are compared whole, so a change of wording in the storage errors or in the file
 * writing beneath them fails here.
 */
#include "storage/storage_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::FileMode;
using test::ReadFile;
using test::TempFolder;
using test::TestData;
using test::WriteFile;
using ::testing::ElementsAre;

TEST(InitStorageTest, WritesTheNewDocumentWithModeSixHundred) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  // Whatever the umask would take away.
  const mode_t umask_before = ::umask(0277);
  const Result<void> created = InitStorage(path);
  ::umask(umask_before);
  // Checked only after the umask is put back, because a failed ASSERT returns at once and would
  // leave the mask to later tests.
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(ReadFile(path), TestData("new_state.json"));
  // A umask of 0277 would cut a mode of 0600 given at creation to 0400, so this holds only if the
  // mode does not depend on the umask.
  EXPECT_EQ(FileMode(path), 0600u);
  // The exact listing also shows that no temporary file stays behind.
  EXPECT_THAT(folder.Names(), ElementsAre("qavo-server.json"));
}

TEST(InitStorageTest, NeverOverwritesAnExistingFile) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  WriteFile(path, "precious");
  const Result<void> created = InitStorage(path);
  ASSERT_FALSE(created);
  // The path appears twice because the outer message and its cause each name it.
  EXPECT_EQ(created.error().message(),
            "can't create file storage file " + Quote(path) + ": file already exists: " + Quote(path));
  EXPECT_EQ(ReadFile(path), "precious");
}

TEST(InitStorageTest, ReportsAFolderThatDoesNotExist) {
  TempFolder folder;
  const std::string path = folder / "missing/qavo-server.json";
  // The cause names the missing folder, unquoted, rather than the file.
  EXPECT_EQ(InitStorage(path).error().message(), "can't create file storage file " + Quote(path) + ": open " +
                                                     (folder / "missing") + ": no such file or directory");
}

TEST(NewStorageTest, OpensAnExistingFileOnly) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  EXPECT_EQ(NewStorage(path, nullptr).error().message(), "file doesn't exist: " + Quote(path));
  WriteFile(path, "{\"Version\": 3}");
  const Result<StoragePtr> store = NewStorage(path, nullptr);
  ASSERT_TRUE(store);
  // Version 3 is older than `kStorageVersion`, yet the store opens and reports it as stored:
  // opening does not migrate.
  EXPECT_EQ((*store)->GetVersion().value(), 3u);
}

}  // namespace
}  // namespace qavo
