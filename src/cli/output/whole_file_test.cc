/*
 * Runs WriteWholeFile against real files in a temporary folder and checks content, mode and error
 * text.
 */
#include "cli/output/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo::cli {
namespace {

class WholeFileTest : public testing::Test {
 protected:
  // The umask belongs to the whole process, so it is fixed at 027 to make the modes predictable
  // and put back in the destructor.
  WholeFileTest() : umask_(::umask(027)) {}
  ~WholeFileTest() override { ::umask(umask_); }

  mode_t umask_;
  test::TempFolder folder_;
};

TEST_F(WholeFileTest, ANewFileGetsTheModeLessTheUmask) {
  for (const ExistingFile existing : {ExistingFile::kReplace, ExistingFile::kRefuse}) {
    const std::string path = folder_ / (existing == ExistingFile::kReplace ? "replaced" : "refused");
    ASSERT_TRUE(WriteWholeFile(path, "one\ntwo\n", existing, 0666).has_value());
    EXPECT_EQ(test::ReadFile(path), "one\ntwo\n");
    // 0666 less the umask 027 leaves 0640, whichever way existing files are treated.
    EXPECT_EQ(test::FileMode(path), 0640u);
  }
}

TEST_F(WholeFileTest, AnExistingFileIsReplacedWithItsModeOrRefusedUntouched) {
  const std::string path = folder_ / "there";
  ASSERT_TRUE(WriteWholeFile(path, "a longer first content", ExistingFile::kReplace, 0600).has_value());

  // Shorter than the first content, so leftover bytes would show if the file were not truncated.
  // The 0666 passed here must not matter: the mode stays 0600.
  ASSERT_TRUE(WriteWholeFile(path, "short", ExistingFile::kReplace, 0666).has_value());
  EXPECT_EQ(test::ReadFile(path), "short");
  EXPECT_EQ(test::FileMode(path), 0600u);

  const Result<void> refused = WriteWholeFile(path, "other", ExistingFile::kRefuse, 0666);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "open " + path + ": file exists");
  EXPECT_EQ(test::ReadFile(path), "short");
}

// The prefix tells the steps apart: a missing parent folder fails at "open", since no folders are
// created, and a full device at "write".
TEST_F(WholeFileTest, FailuresNameTheStepAndThePath) {
  const std::string missing = folder_ / "no-folder/file";
  EXPECT_EQ(WriteWholeFile(missing, "x", ExistingFile::kReplace, 0644).error().message(),
            "open " + missing + ": no such file or directory");
  // /dev/full takes the open and refuses every write.
  EXPECT_EQ(WriteWholeFile("/dev/full", "x", ExistingFile::kReplace, 0644).error().message(),
            "write /dev/full: no space left on device");
}

}  // namespace
}  // namespace qavo::cli
