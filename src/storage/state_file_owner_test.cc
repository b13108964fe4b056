/*
 * Takes, refuses and loses the ownership of a state file on real files in a temporary folder.
 * SetUp initialises the state file; the tests then take an owner and try a second one by the same
 * path, by other paths, from a forked process and in a read-only folder. Two tests go on to hand
 * the owner to a store, so that ownership shows through InsertAgent and its errors as well as
 * through Take and StillOwned. Closing descriptors is what ends an ownership here, so the order in
 * which owners, pipes and the child process go matters.
 */
#include "storage/state_file_owner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/text/quote.h"
#include "storage/locked_folder.h"
#include "testing/model/storage_testing.h"
#include "testing/process/mount_namespace_testing.h"

namespace qavo {
namespace {

using test::Agent;
using test::ReadFile;
using test::RecordingLogger;
using test::TempFolder;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// A state file in a folder of its own, named by its real path.
class StateFileOwnerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test's body, so the bodies rely on the file
  // being there.
  void SetUp() override { ASSERT_TRUE(InitStorage(path_)); }

  // The state file appears as the caller named it and the lock by its real path: for link.json the
  // message names link.json and then qavo-server.json.lock.
  std::string InUse(const std::string& named_as) const {
    return "state file " + Quote(named_as) + " is in use by another qavo-server (lock file " + Quote(path_ + ".lock") +
           ")";
  }

  // Must stay the first member: the two paths below are computed from it in declaration order.
  TempFolder temp_;
  // Resolves links in the temporary folder's own path, since lock_file() reports a real path and
  // would otherwise differ from path_ where that folder is reached through a link.
  const std::filesystem::path folder_ = std::filesystem::canonical(temp_.path());
  const std::string path_ = (folder_ / "qavo-server.json").string();
};

TEST_F(StateFileOwnerTest, ASecondOwnerIsRefusedAtOnceUntilTheFirstGoes) {
  const std::string before = ReadFile(path_);
  // An optional, so that reset() can end the ownership in the middle of the test.
  std::optional<Result<StateFileOwner>> first(StateFileOwner::Take(path_));
  ASSERT_TRUE(first->has_value()) << first->error().message();
  EXPECT_EQ((*first)->lock_file(), path_ + ".lock");

  // An flock belongs to the open file, not to the process, so a second open conflicts even within
  // one process.
  const Result<StateFileOwner> second = StateFileOwner::Take(path_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), InUse(path_));
  // The state file's own folder stays free for the updates of the owner.
  EXPECT_TRUE(LockedFolder::Open(folder_.string()).has_value());
  EXPECT_EQ(ReadFile(path_), before);

  first.reset();
  EXPECT_TRUE(StateFileOwner::Take(path_).has_value());
}

TEST_F(StateFileOwnerTest, EveryPathOfTheStateFileLeadsToTheSameLock) {
  std::filesystem::create_directory(folder_ / "sub");
  std::filesystem::create_directory(folder_ / "elsewhere");
  std::filesystem::create_symlink(path_, folder_ / "link.json");
  // A relative target counts from the link's own folder, so this leads to link.json in folder_ and
  // from there to the state file: two links to follow.
  std::filesystem::create_symlink("../link.json", folder_ / "elsewhere" / "link-of-link.json");
  std::filesystem::create_directory_symlink(folder_, folder_ / "elsewhere" / "folder-link");
  const Result<StateFileOwner> first = StateFileOwner::Take(path_);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The last path combines the detours: folder-link leads to folder_, then into sub, back by "..",
  // and through link.json.
  for (const std::filesystem::path& other :
       {folder_ / "link.json", folder_ / "sub" / ".." / "qavo-server.json", folder_ / "elsewhere" / "link-of-link.json",
        folder_ / "elsewhere" / "folder-link" / "sub" / ".." / "link.json"}) {
    const Result<StateFileOwner> second = StateFileOwner::Take(other);
    ASSERT_FALSE(second.has_value()) << other;
    EXPECT_EQ(second.error().message(), InUse(other)) << other;
  }
  // No lock file was made beside a link.
  EXPECT_THAT(temp_.Names(), ElementsAre("elsewhere", "link.json", "qavo-server.json", "qavo-server.json.lock", "sub"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "sub"));
}

TEST_F(StateFileOwnerTest, AnotherProcessIsRefusedAndTheLockGoesWithItsOwner) {
  // The child reports on ready and waits on finish; the parent writes nothing to finish, its
  // closing the write end is the signal.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child closes its copy of finish's write end, or its read would not meet end of file and
  // waitpid would hang. It leaves by _exit, without destructors, so the lock goes with the process
  // and not through the owner's cleanup.
  if (child == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    const Result<StateFileOwner> owner = StateFileOwner::Take(path_);
    const bool taken = owner.has_value();
    char byte = taken ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried for the lock, so that the attempt below cannot come first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(StateFileOwner::Take(path_).has_value());

  ::close(finish[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(StateFileOwner::Take(path_).has_value());
  for (int fd : {ready[0], ready[1], finish[0]}) ::close(fd);
}

TEST_F(StateFileOwnerTest, AFolderThatDoesNotExistNamesTheLockFile) {
  // With the folder missing there is no fallback to locking the state file: the failed open of the
  // lock file is the error.
  const std::string path = (folder_ / "missing/qavo-server.json").string();
  const Result<StateFileOwner> taken = StateFileOwner::Take(path);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "open " + path + ".lock: no such file or directory");
}

// An operator deletes the lock file, taking it for a stale one, and a
// second owner starts: only the second writes from then on.
TEST_F(StateFileOwnerTest, AfterTheLockFileIsDeletedOnlyTheLastOwnerWrites) {
  RecordingLogger first_log;
  RecordingLogger second_log;
  Result<StateFileOwner> first_owner = StateFileOwner::Take(path_);
  ASSERT_TRUE(first_owner.has_value());
  // Shared between the store and the test, so that both ask the same object whether the lock is
  // still held.
  const auto first_ownership = std::make_shared<const StateFileOwner>(std::move(*first_owner));
  Result<StoragePtr> first = NewStorage(path_, first_log.logger(), first_ownership);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE((*first)->InsertAgent(AgentID("a1"), Agent("h1", 1)));
  ASSERT_TRUE(first_ownership->StillOwned());

  // Only the name goes: the first owner's descriptor keeps the unlinked file and its lock. The
  // next Take makes a new file at the path and locks that, so both then hold a lock and only
  // StillOwned tells them apart.
  ASSERT_TRUE(std::filesystem::remove(path_ + ".lock"));
  const std::string refusal = "state file " + Quote(path_) + " is no longer owned by this qavo-server: its lock file " +
                              Quote(path_ + ".lock") + " was removed or replaced";
  EXPECT_EQ(first_ownership->StillOwned().error().message(), refusal);

  Result<StateFileOwner> second_owner = StateFileOwner::Take(path_);
  ASSERT_TRUE(second_owner.has_value()) << second_owner.error().message();
  Result<StoragePtr> second =
      NewStorage(path_, second_log.logger(), std::make_shared<const StateFileOwner>(std::move(*second_owner)));
  ASSERT_TRUE(second.has_value());

  const std::string before = ReadFile(path_);
  // The caller gets the refusal with the operation in front, while the log entry below carries the
  // refusal alone.
  const Result<void> refused = (*first)->InsertAgent(AgentID("a2"), Agent("h2", 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "can't insert agent \"a2\": " + refusal);
  EXPECT_EQ(ReadFile(path_), before);
  const auto logged = first_log.Events("Can't write storage");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["sv"], "error");
  EXPECT_EQ(logged[0]["detail"]["error"], refusal);
  EXPECT_EQ(logged[0]["detail"]["filename"], path_);
  // Reads go on.
  EXPECT_EQ((*first)->ListAgents()->size(), 1u);

  ASSERT_TRUE((*second)->InsertAgent(AgentID("a3"), Agent("h3", 3)));
  // The two are a1 and a3: the first store sees the second one's insert, and the refused a2 is in
  // neither.
  EXPECT_EQ((*first)->ListAgents()->size(), 2u);
  EXPECT_TRUE(second_log.Events("Can't write storage").empty());
}

// No lock file can be made in a read-only folder, where no run can change
// the state file: the state file itself is locked, runs still exclude each
// other, and the store reads as before; its changes fail as the folder
// makes them fail.
TEST_F(StateFileOwnerTest, AReadOnlyFolderWithoutALockFileLocksTheStateFile) {
  const std::string before = ReadFile(path_);
  const bool isolated = test::RunWithReadOnlyFolder(folder_, [&] {
    Result<StateFileOwner> owner = StateFileOwner::Take(path_);
    ASSERT_TRUE(owner.has_value()) << owner.error().message();
    // The lock is on the state file itself, so the refusal below names one path twice.
    EXPECT_EQ(owner->lock_file(), path_);
    const Result<StateFileOwner> second = StateFileOwner::Take(path_);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(),
              "state file " + Quote(path_) + " is in use by another qavo-server (lock file " + Quote(path_) + ")");

    Result<StoragePtr> store =
        NewStorage(path_, RecordingLogger().logger(), std::make_shared<const StateFileOwner>(std::move(*owner)));
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ((*store)->GetVersion().value(), kStorageVersion);
    const Result<void> inserted = (*store)->InsertAgent(AgentID("a1"), Agent("h1", 1));
    ASSERT_FALSE(inserted);
    // The change fails at making its temporary file, not for a lost ownership.
    EXPECT_THAT(inserted.error().message(), StartsWith("can't insert agent \"a1\": createtemp " + path_ + ".tmp."));
    EXPECT_THAT(inserted.error().message(), EndsWith(": read-only file system"));
  });
  if (!isolated) GTEST_SKIP() << test::kNoMountNamespace;
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_THAT(temp_.Names(), ElementsAre("qavo-server.json"));

  // A lock file made before the folder became read-only is the lock.
  WriteFile(path_ + ".lock", "");
  // The result needs no check: the run above has already shown that such a folder can be made.
  test::RunWithReadOnlyFolder(folder_, [&] {
    const Result<StateFileOwner> owner = StateFileOwner::Take(path_);
    ASSERT_TRUE(owner.has_value()) << owner.error().message();
    EXPECT_EQ(owner->lock_file(), path_ + ".lock");
  });
}

}  // namespace
}  // namespace qavo
