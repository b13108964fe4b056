/*
 * Checks the paths built from HOME when it is set, unset and empty.
 */
#include "cli/frame/home_folder.h"

#include <gtest/gtest.h>

#include "cli/partition/qcuof_user_dir.h"
#include "testing/process/env_var_testing.h"

namespace qavo::cli {
namespace {

TEST(HomeFolderTest, PathsBelowHomeFallBackToTheWorkingDirectory) {
  {
    const test::TestEnvVar home("HOME", "/home/alice");
    EXPECT_EQ(QcuofUserDir(), "/home/alice/.qcuof.conf.d");
    EXPECT_EQ(InHomeFolder(".qavo-server"), "/home/alice/.qavo-server");
  }
  // The nullopt case is an unset HOME, the other one a HOME that is set but empty; both must give
  // the bare relative name.
  for (const std::optional<std::string>& unknown : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const test::TestEnvVar home("HOME", unknown);
    EXPECT_EQ(QcuofUserDir(), ".qcuof.conf.d");
  }
}

}  // namespace
}  // namespace qavo::cli
