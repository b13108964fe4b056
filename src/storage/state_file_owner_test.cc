#include "storage/state_file_owner.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "storage/locked_folder.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(StateFileOwnerTest, ASecondOwnerIsRefusedAtOnceUntilTheFirstGoes) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  WriteFile(path, "{}");
  std::optional<Result<StateFileOwner>> first(StateFileOwner::Take(path));
  ASSERT_TRUE(first->has_value()) << first->error().message();

  const Result<StateFileOwner> second = StateFileOwner::Take(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "state file \"" + path + "\" is in use by another qavo-server (lock file \"" +
                                          path + ".lock\")");
  // The state file's own folder stays free for the updates of the owner.
  EXPECT_TRUE(LockedFolder::Open(folder.path().string()).has_value());
  EXPECT_EQ(ReadFile(path), "{}");

  first.reset();
  EXPECT_TRUE(StateFileOwner::Take(path).has_value());
}

TEST(StateFileOwnerTest, AnotherProcessIsRefusedAndTheLockGoesWithItsOwner) {
  TempFolder folder;
  const std::string path = folder / "qavo-server.json";
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    const Result<StateFileOwner> owner = StateFileOwner::Take(path);
    const bool taken = owner.has_value();
    char byte = taken ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(StateFileOwner::Take(path).has_value());

  ::close(finish[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(StateFileOwner::Take(path).has_value());
  for (int fd : {ready[0], ready[1], finish[0]}) ::close(fd);
}

TEST(StateFileOwnerTest, AFolderThatDoesNotExistNamesTheLockFile) {
  TempFolder folder;
  const std::string path = folder / "missing/qavo-server.json";
  const Result<StateFileOwner> taken = StateFileOwner::Take(path);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "open " + path + ".lock: no such file or directory");
}

}  // namespace
}  // namespace qavo
