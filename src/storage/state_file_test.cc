/*
 * Checks what reads of a state file see and what updates leave on disk, through a store and
 * through StateFile objects on the same path. Edits from outside are made by writing or renaming
 * files directly, and rival writers are other objects, threads and forked processes. Failures come
 * from an overlong name, a size limit, a read-only mount or failing syncs; afterwards the tests
 * compare the file's bytes, the folder's names and often the log with what they should be. Where
 * file times are too coarse to show an edit, WholeSecondFileSystem supplies the clock and times
 * that a StateFile looks at.
 */
#include "storage/state_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text/quote.h"
#include "logging/logger_impl.h"
#include "model/error_kinds.h"
#include "storage/locked_folder.h"
#include "testing/model/storage_testing.h"
#include "testing/process/mount_namespace_testing.h"
#include "testing/sync_fault/sync_fault_testing.h"

namespace qavo {
namespace {

using test::Agent;
using test::FileMode;
using test::ModifiedTime;
using test::ReadFile;
using test::SetModifiedTime;
using test::TempFolder;
using test::TestData;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests use store() for whole operations, whose errors carry the operation's name, and make a
// StateFile of their own on path_ where they need snapshots, revisions or an arbitrary change.
class StateFileTest : public test::StoreTest {};

TEST_F(StateFileTest, MissingFileFailsEveryOperationAndLogsNothing) {
  std::filesystem::remove(path_);
  // One reason reaches the caller in two forms: DeleteUser and NewStorage return it bare, the
  // other operations put their own words in front.
  const std::string missing = "file doesn't exist: " + Quote(path_);
  EXPECT_EQ(store().ListAgents().error().message(), "can't list agents: " + missing);
  EXPECT_EQ(store().GetVersion().error().message(), "failed to get version: " + missing);
  EXPECT_EQ(store().InsertAgent(AgentID("a1"), Agent("h", 1)).error().message(),
            "can't insert agent \"a1\": " + missing);
  EXPECT_EQ(store().DeleteUser(UserID("u1")).error().message(), missing);
  EXPECT_EQ(NewStorage(path_, log_.logger()).error().message(), missing);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(LogText(), "");
}

TEST_F(StateFileTest, BrokenFileIsRefusedAndNeverChanged) {
  // Four kinds of damage: an empty file, a document cut two bytes short, binary bytes, and valid
  // JSON with a value out of range. The explicit length 9 keeps the leading NUL, which would
  // otherwise end the string at once. Version -6 parses, but the field is unsigned, so the reader
  // fails with "json: cannot read number into Version (uint32)", which has the same "json: "
  // prefix as a syntax error.
  const std::string golden = TestData("one_of_each.json");
  for (const std::string& broken : {std::string(), golden.substr(0, golden.size() - 2),
                                    std::string("\x00\x01garbage", 9), std::string(R"({"Version": -6})")}) {
    SCOPED_TRACE(broken);
    WriteFile(path_, broken);
    const Result<void> inserted = store().InsertAgent(AgentID("a9"), Agent("h9", 9));
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.error().message(),
                StartsWith("can't insert agent \"a9\": failed to parse " + Quote(path_) + ": json: "));
    EXPECT_THAT(NewStorage(path_, log_.logger()).error().message(), StartsWith("failed to parse " + Quote(path_)));
    EXPECT_EQ(ReadFile(path_), broken);
    EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  }
  EXPECT_EQ(LogText(), "");
}

TEST_F(StateFileTest, RefusedChangeLeavesTheFileAsItWasAndLogsOneWarning) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  const std::string before = StateBytes();
  const Result<void> again = store().InsertAgent(AgentID("a1"), Agent("h2", 2));
  ASSERT_FALSE(again);
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  // The insert that succeeded adds no such warning. The text below is matched through its closing
  // braces, so an added detail would fail the test too.
  EXPECT_EQ(CountLogged("\"ev\":\"Can't update storage\""), 1);
  // The warning carries the refusal itself, before the operation's own
  // message goes around it.
  EXPECT_THAT(LogText(), HasSubstr(R"("sv":"warn","ev":"Can't update storage","tags":{"component":"storage"},)"
                                   R"("detail":{"error":"agent \"a1\" already exists","filename":")" +
                                   path_ + "\"}}"));
}

TEST_F(StateFileTest, EveryChangeLeavesModeSixHundredAndNoTemporaryFile) {
  ASSERT_EQ(FileMode(path_), 0600u);
  // chmod is not subject to the umask, so the old file really is readable by others here; the
  // change must not carry that mode over to the file it puts in place.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  EXPECT_EQ(FileMode(path_), 0600u);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_TRUE(store().DeleteAgent(AgentID("a1")));
  EXPECT_EQ(FileMode(path_), 0600u);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, UnchangedDocumentIsWrittenToTheSameBytes) {
  WriteFile(path_, TestData("one_of_each.json"));
  // The two changes cancel out but each writes the file, so equal bytes show that reading and
  // writing again lose nothing the golden file holds.
  ASSERT_TRUE(store().InsertAgent(AgentID("a9"), Agent("h9", 9)));
  ASSERT_TRUE(store().DeleteAgent(AgentID("a9")));
  EXPECT_EQ(StateBytes(), TestData("one_of_each.json"));
}

TEST_F(StateFileTest, EditFromOutsideIsSeenByTheNextOperation) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  // The other tables are missing and read as empty; "Extra" names no field and is ignored.
  WriteFile(path_, R"({"Version": 6, "Agents": {"edited": {"Spec": {"host": "h2"}}}, "Extra": 1})");
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ(agents->at(AgentID("edited")).spec->host(), "h2");

  // An edit that keeps the file's length is seen as well.
  WriteFile(path_, R"({"Version": 6, "Agents": {"edited": {"Spec": {"host": "h3"}}}, "Extra": 1})");
  EXPECT_EQ(store().ListAgents()->at(AgentID("edited")).spec->host(), "h3");

  // The next change writes every table, the missing ones empty, and drops
  // the key that names none.
  ASSERT_TRUE(store().DeleteAgent(AgentID("edited")));
  EXPECT_EQ(StateBytes(), TestData("new_state.json"));
}

std::string HostOf(Storage& store, const char* agent) {
  const Result<AgentStates> agents = store.ListAgents();
  if (!agents || !agents->contains(AgentID(agent))) return "<none>";
  return agents->at(AgentID(agent)).spec->host();
}

// A change that sets the host of agent a1 to `host`.
StateChange SetHost(std::string host) {
  // The closure owns its copy of the host. The document must already hold a1 with a definition:
  // operator[] would otherwise add a record that has no message to set the host on.
  return [host = std::move(host)](StateDocument& document) -> Result<void> {
    document.agents[AgentID("a1")].spec->set_host(host);
    return {};
  };
}

TEST_F(StateFileTest, HandEditOfTheSameSizeAndTimeIsSeenByTheNextOperation) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  // Reads before the edit, so that a document kept from this read would show as h1 below.
  ASSERT_EQ(HostOf(store(), "a1"), "h1");
  const std::string before = StateBytes();
  const timespec modified = ModifiedTime(path_);
  std::string edited = before;
  // Four characters, quotes included, replace four, so the size stays. The host must be found, as
  // replace throws for a position of npos.
  edited.replace(edited.find("\"h1\""), 4, "\"h2\"");
  WriteFile(path_, edited);
  // Puts the modified time back to what it was. The inode's change time cannot be restored this
  // way: the system moves it on at this very call.
  SetModifiedTime(path_, modified);
  EXPECT_EQ(HostOf(store(), "a1"), "h2");
}

// A file system that keeps whole seconds, with a clock the test moves: every
// write within the second leaves the file's times as they were.
class WholeSecondFileSystem {
 public:
  static constexpr std::int64_t kSecond = 1'000'000'000;

  // Both functions capture this, so the object must outlive the StateFile that uses them; the test
  // declares it first and so destroys it last.
  FileLook Look() {
    return {.now = [this] { return now_; },
            .identity_of = [this](const std::string& path) -> std::optional<FileIdentity> {
              std::optional<FileIdentity> identity = FileIdentity::Of(path);
              // Size and whatever else identifies the file stay real; both times become the clock
              // rounded down to a second. At 0.7, 0.8 and 0.9 s into a second they are the same. A
              // missing file stays without an identity.
              if (identity) identity->modified_ns = identity->changed_ns = now_ - now_ % kSecond;
              return identity;
            }};
  }
  void Advance(std::int64_t nanoseconds) { now_ += nanoseconds; }

 private:
  // Starts 0.7 s into a second, which leaves room for two steps of a tenth, to 0.8 and 0.9, before
  // the second ends.
  std::int64_t now_ = 1'700'000'000 * kSecond + 700'000'000;
};

TEST_F(StateFileTest, HandEditInTheSecondOfAWriteIsSeenWhereTimesAreWholeSeconds) {
  constexpr std::int64_t kTenth = WholeSecondFileSystem::kSecond / 10;
  WholeSecondFileSystem file_system;
  StateFile file(path_, log_.logger(), {.owner = nullptr, .look = file_system.Look()});
  // Returns the host by value, since the snapshot it comes from goes at the end of the expression.
  const auto host = [&file] { return file.Read().value()->agents.at(AgentID("a1")).spec->host(); };
  ASSERT_TRUE(file.Update([](StateDocument& document) -> Result<void> {
    document.agents[AgentID("a1")] = Agent("h1", 1);
    return {};
  }));
  file_system.Advance(kTenth);
  ASSERT_EQ(host(), "h1");

  // Same size, same second: nothing a look at the file can tell apart.
  std::string edited = StateBytes();
  edited.replace(edited.find("\"h1\""), 4, "\"h2\"");
  WriteFile(path_, edited);
  file_system.Advance(kTenth);
  // At 0.9 s the size and both times equal those of the read at 0.8 s, which gave h1. A time
  // within the current second therefore cannot prove the file unchanged, and its content has to be
  // looked at again.
  EXPECT_EQ(host(), "h2");
  ASSERT_TRUE(file.Update(SetHost("h3")));
  EXPECT_EQ(HostOf(store(), "a1"), "h3");

  // An unchanged file is not parsed again, within the second or later.
  for (const std::int64_t step : {kTenth, 3 * WholeSecondFileSystem::kSecond, kTenth}) {
    // The steps lead from 0.9 to 1.0, 4.0 and 4.1 s. The first two enter a new second, so the look
    // reports new times for an untouched file; the last stays within one. In each case the
    // revision must hold.
    const Result<RevisedSnapshot> before = file.ReadRevised();
    file_system.Advance(step);
    const Result<RevisedSnapshot> after = file.ReadRevised();
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->revision, before->revision);
    // The earlier snapshot is still alive, so its address cannot have been used again: equal
    // addresses mean the very same document.
    EXPECT_EQ(after->document.get(), before->document.get());
  }
}

TEST_F(StateFileTest, AFileNamedThroughALinkIsWrittenWhereTheLinkLeads) {
  const std::string link = folder_ / "link.json";
  std::filesystem::create_symlink(path_, link);
  StateFile file(link, log_.logger());
  ASSERT_TRUE(file.Update([](StateDocument& document) -> Result<void> {
    document.agents[AgentID("a1")] = Agent("h1", 1);
    return {};
  }));
  // Renaming the new file onto the link's own name would have turned the link into a plain file
  // and left the real file without the change.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(HostOf(store(), "a1"), "h1");
  EXPECT_THAT(folder_.Names(), ElementsAre("link.json", "qavo-server.json"));
}

TEST_F(StateFileTest, ReplacementByRenameIsSeenByTheNextOperation) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  ASSERT_EQ(HostOf(store(), "a1"), "h1");
  std::string replacement = StateBytes();
  replacement.replace(replacement.find("\"h1\""), 4, "\"h3\"");
  const std::string other = folder_ / "edited.json";
  WriteFile(other, replacement);
  // With size and modified time equal to the old file's, these two cannot give the replacement
  // away. It is still another file, with an inode of its own, as both exist until the rename.
  SetModifiedTime(other, ModifiedTime(path_));
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
  EXPECT_EQ(HostOf(store(), "a1"), "h3");
}

TEST_F(StateFileTest, ReadOfAnUnchangedFileHandsOutTheSameDocument) {
  StateFile file(path_, log_.logger());
  const Result<StateSnapshot> first = file.Read();
  const Result<StateSnapshot> second = file.Read();
  ASSERT_TRUE(first && second);
  // Both snapshots are held, so equal addresses mean one shared document rather than memory used
  // twice.
  EXPECT_EQ(first->get(), second->get());
}

TEST_F(StateFileTest, SnapshotHeldAcrossAChangeKeepsWhatItRead) {
  StateFile file(path_, log_.logger());
  // Held across the update on purpose: the kept document may be changed in place only while no
  // snapshot shares it, so here the update has to leave this one alone.
  const Result<StateSnapshot> held = file.Read();
  ASSERT_TRUE(held);
  ASSERT_TRUE(file.Update([](StateDocument& document) -> Result<void> {
    document.agents[AgentID("a1")] = Agent("h1", 1);
    return {};
  }));
  EXPECT_TRUE((*held)->agents.empty());
  EXPECT_EQ(file.Read().value()->agents.size(), 1u);
}

// A change that touches the document and then fails (as a migration step
// can) leaves nothing behind: the next read is the file's.
TEST_F(StateFileTest, ChangeRefusedAfterTouchingTheDocumentLeavesNoTrace) {
  StateFile file(path_, log_.logger());
  const Result<void> refused = file.Update([](StateDocument& document) -> Result<void> {
    // Set before the failure, so that a document kept in memory would now be wrong; the read below
    // must give the file's version, not 99.
    document.version = 99;
    return Fail(Error("refused"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(file.Read().value()->version, kStorageVersion);
}

// Each way the document may change gives the next read a new revision, and
// the document read with it is the file's; reads that find the file as it
// was keep the revision, even within the file system's timestamp tick of a
// write, when the file is read again. No snapshot is held across the
// changes, so that the kept document is changed in place.
TEST_F(StateFileTest, EveryChangeOfTheDocumentGivesANewRevision) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  StateFile file(path_, log_.logger());
  // The file's text with the host `from` replaced by `to`, of the same
  // length.
  const auto host_replaced = [this](const std::string& from, const std::string& to) {
    std::string edited = StateBytes();
    // The 2 counts the quotes: for h2 and h3, four characters replace four. Matching the quotes as
    // well keeps the search from hitting part of a longer text.
    edited.replace(edited.find("\"" + from + "\""), from.size() + 2, "\"" + to + "\"");
    return edited;
  };
  // The cases run in order and each builds on the host the one before left: the hand edit searches
  // for h2, which the first case wrote and the two failed updates had to leave, and the rename
  // searches for h3. Moving or dropping one breaks those after it.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string host;  // agent a1's host afterwards
  };
  const Case cases[] = {
      {"an update", [&] { ASSERT_TRUE(file.Update(SetHost("h2"))); }, "h2"},
      {"an update refused after touching the document",
       [&] {
         // The file's text does not change here, yet the revision must: the change has touched the
         // document in memory before refusing.
         ASSERT_FALSE(file.Update([](StateDocument& document) -> Result<void> {
           (void)SetHost("h9")(document);
           return Fail(Error("refused"));
         }));
       },
       "h2"},
      {"an update whose file cannot be written",
       [&] {
         // The change itself succeeds and only the flush of the new file fails, so the document
         // has been altered while the file still says h2. The object goes at the end of the case,
         // and syncs work again for the next.
         const test::FailingSyncs failing(test::SyncTarget::kFiles);
         ASSERT_FALSE(file.Update(SetHost("h8")));
       },
       "h2"},
      {"a hand edit of the same size and time",
       [&] {
         const timespec modified = ModifiedTime(path_);
         WriteFile(path_, host_replaced("h2", "h3"));
         SetModifiedTime(path_, modified);
       },
       "h3"},
      {"a replacement by rename",
       [&] {
         const std::string other = folder_ / "edited.json";
         WriteFile(other, host_replaced("h3", "h4"));
         SetModifiedTime(other, ModifiedTime(path_));
         ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
       },
       "h4"},
      {"an update by another writer", [&] { ASSERT_TRUE(StateFile(path_, log_.logger()).Update(SetHost("h5"))); },
       "h5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes only the number, and the snapshot goes with the statement. Keeping it would make the
    // update work on a copy, and the change in place would go untested.
    const StateRevision before = file.ReadRevised().value().revision;
    ASSERT_NE(before, kNoRevision);
    ASSERT_EQ(file.ReadRevised().value().revision, before);
    c.change();
    // Holds a snapshot, but only to the end of this pass, before the next change runs.
    const Result<RevisedSnapshot> after = file.ReadRevised();
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_NE(after->revision, before);
    EXPECT_NE(after->revision, kNoRevision);
    EXPECT_EQ(after->document->agents.at(AgentID("a1")).spec->host(), c.host);
    EXPECT_EQ(file.ReadRevised().value().revision, after->revision);
  }
}

TEST_F(StateFileTest, GetVersionReturnsTheStoredNumberUnchanged) {
  // The last is the largest uint32 and so the largest the reader takes; one more would fail the
  // read. Versions other than the current one are returned as they are, not refused.
  for (const std::uint32_t version : {2u, 5u, 6u, 7u, 4294967295u}) {
    WriteFile(path_, "{\"Version\": " + std::to_string(version) + "}");
    const Result<std::uint32_t> stored = store().GetVersion();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, version);
  }
}

// A temporary name longer than a file name may be: the state file itself
// is still readable, only its replacement cannot be made.
TEST(StateFileFaultTest, TemporaryFileThatCannotBeMadeLeavesTheFileAsItWas) {
  TempFolder folder;
  // File names commonly end at 255 bytes. These 250 and the 5 of ".tmp." reach 255 exactly, so any
  // suffix after them is too long, while the state file's own name still fits.
  const std::string path = folder / std::string(250, 's');
  ASSERT_TRUE(InitStorage(path));
  StateFile file(path, NewFromLogger(LoggerPtr()));
  const Result<void> updated = file.Update([](StateDocument& document) -> Result<void> {
    document.version = 7;
    return {};
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "createtemp " + path + ".tmp.*: file name too long");
  EXPECT_EQ(ReadFile(path), TestData("new_state.json"));
  EXPECT_EQ(folder.Names().size(), 1u);
}

// Sets a limit on the size of the files the process writes, as a full disk
// would, for the life of the object.
class FileSizeLimit {
 public:
  // Applies to the whole process, so nothing else may write large files during the object's life.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write fails
    // with "file too large" instead.
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered: the hard one stays, so that the destructor may raise the
    // soft one again without privilege.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the handler, so that the signal's default action is not in force
  // while the low limit still is.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = nullptr;
};

TEST_F(StateFileTest, WriteThatFailsHalfWayLeavesTheFileAsItWas) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  const std::string before = StateBytes();
  {
    // Ten bytes more than the present file let the new one be begun, but not take in a host of
    // 4096 characters, so the write stops part of the way.
    const FileSizeLimit limit(before.size() + 10);
    const Result<void> inserted = store().InsertAgent(AgentID("a2"), Agent(std::string(4096, 'h'), 2));
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.error().message(), HasSubstr(": file too large"));
    EXPECT_THAT(inserted.error().message(), StartsWith("can't insert agent \"a2\": write " + path_ + ".tmp."));
  }
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  EXPECT_EQ(HostOf(store(), "a2"), "<none>");
  // The same insert passes once the limit is gone. Had the failed one left a2 in the kept
  // document, this would be refused as a duplicate.
  EXPECT_TRUE(store().InsertAgent(AgentID("a2"), Agent(std::string(4096, 'h'), 2)));
}

TEST_F(StateFileTest, ReadOnlyFolderRefusesTheChangeAndLeavesTheFile) {
  const std::string before = StateBytes();
  // Filled inside the callback and judged outside it, once it is known that the read-only folder
  // could be made at all.
  std::optional<Result<void>> inserted;
  if (!test::RunWithReadOnlyFolder(folder_.path(), [&] {
        EXPECT_EQ(HostOf(store(), "a1"), "<none>");
        inserted = store().InsertAgent(AgentID("a1"), Agent("h1", 1));
      })) {
    GTEST_SKIP() << test::kNoMountNamespace;
  }
  ASSERT_TRUE(inserted.has_value());
  ASSERT_FALSE(*inserted);
  EXPECT_EQ(inserted->error().message(),
            "can't insert agent \"a1\": createtemp " + path_ + ".tmp.*: read-only file system");
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, ChangeIsMadeOnlyOnceTheNewFileIsFlushed) {
  const std::string before = StateBytes();
  {
    const test::FailingSyncs failing(test::SyncTarget::kFiles);
    const Result<void> inserted = store().InsertAgent(AgentID("a1"), Agent("h1", 1));
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.error().message(), StartsWith("can't insert agent \"a1\": sync " + path_ + ".tmp."));
    EXPECT_THAT(inserted.error().message(), EndsWith(": input/output error"));
  }
  // Had the new file been put in place before its flush, a1 would show here although the caller
  // was told of a failure.
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, ChangeInPlaceStandsWhenTheFolderCannotBeFlushed) {
  {
    const test::FailingSyncs failing(test::SyncTarget::kFolders);
    const Result<void> inserted = store().InsertAgent(AgentID("a1"), Agent("h1", 1));
    // The file was replaced: reporting a failure would be a lie.
    EXPECT_TRUE(inserted) << inserted.error().message();
    // One failed sync proves that the folder's flush was tried, so the success above does not come
    // from leaving it out.
    EXPECT_EQ(failing.failed(), 1);
  }
  EXPECT_EQ(store().ListAgents()->count(AgentID("a1")), 1u);
  EXPECT_EQ(CountLogged("\"ev\":\"Can't sync storage folder\""), 1);
  EXPECT_THAT(LogText(), HasSubstr("sync " + folder_.path().string() + ": input/output error"));
}

TEST_F(StateFileTest, StoresInSeveralProcessesLoseNoChange) {
  // Each process inserts agents of its own through a store of its own, all
  // at once; without a lock between them, most inserts were lost.
  constexpr int kChildren = 3;
  // With three children and the parent, 4 times 60 agents make the 240 expected below.
  constexpr int kAgentsEach = 60;
  // Reports by its result rather than by an assertion, since a failure that gtest records in a
  // child stays in that child's memory; the exit status carries it to the parent.
  const auto insert_all = [this](int process) {
    Result<StoragePtr> store = NewStorage(path_, nullptr);
    if (!store) return false;
    for (int i = 0; i < kAgentsEach; ++i) {
      // The process number keeps the identifiers apart, so a failed insert cannot be a mere
      // duplicate.
      const std::string id = "p" + std::to_string(process) + "-" + std::to_string(i);
      if (!(*store)->InsertAgent(AgentID(id), Agent(id, 1))) return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int child = 1; child <= kChildren; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips destructors and exit handlers, so a child does not tear down the fixture that
    // the parent and the other children still use.
    if (pid == 0) ::_exit(insert_all(child) ? 0 : 1);
    children.push_back(pid);
  }
  EXPECT_TRUE(insert_all(0));
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // counts as a failure as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  EXPECT_EQ(agents->size(), static_cast<std::size_t>((kChildren + 1) * kAgentsEach));
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, OpeningRemovesOnlyTheTemporaryFilesOfTheStateFile) {
  const std::string stale = path_ + ".tmp.2849172234";
  // Of these six only the two whose suffix is digits alone, 2849172234 and 1, are removed. 12x,
  // the empty suffix, the name without the last dot and the other file's temporary stay.
  for (const std::string& name : {std::string("qavo-server.json.tmp.2849172234"), std::string("qavo-server.json.tmp.1"),
                                  std::string("qavo-server.json.tmp.12x"), std::string("qavo-server.json.tmp."),
                                  std::string("qavo-server.json.tmp"), std::string("other.json.tmp.5")}) {
    WriteFile(folder_ / name, "left by a crash");
  }
  // The directory and the link have names that would match, 77 and 88, and stay because they are
  // not regular files.
  std::filesystem::create_directory(folder_ / "qavo-server.json.tmp.77");
  std::filesystem::create_symlink(path_, folder_ / "qavo-server.json.tmp.88");

  // A live update holds the folder's lock: its temporary file is not
  // taken away from under it.
  std::optional<LockedFolder> live(LockedFolder::Open(folder_.path()).value());
  std::atomic<bool> opened = false;
  std::jthread opening([&] {
    EXPECT_TRUE(NewStorage(path_, nullptr));
    opened = true;
  });
  // Gives the thread time to reach the folder's lock; that opened is still false afterwards shows
  // it waiting there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(std::filesystem::exists(stale));
  // Lets the waiting store go on; the join then makes sure its cleaning up is done before the
  // names are compared.
  live.reset();
  opening.join();

  EXPECT_THAT(folder_.Names(),
              ElementsAre("other.json.tmp.5", "qavo-server.json", "qavo-server.json.tmp", "qavo-server.json.tmp.",
                          "qavo-server.json.tmp.12x", "qavo-server.json.tmp.77", "qavo-server.json.tmp.88"));
}

TEST_F(StateFileTest, ConcurrentChangesThroughOneStoreAreNeverLost) {
  constexpr int kThreads = 8;
  constexpr int kAgentsEach = 12;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kAgentsEach; ++i) {
        // Thread and counter make each identifier unique, so that every insert has to succeed and
        // a missing agent can only be a lost change.
        const std::string id = "a" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store().InsertAgent(AgentID(id), Agent(id, 1)));
        // Reads between the other threads' changes, so that snapshots are taken while updates run.
        EXPECT_TRUE(store().ListAgents());
      }
    });
  }
  // Destroying a jthread joins it, so the count below comes after the last insert: 8 times 12, or
  // 96 agents.
  threads.clear();
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  EXPECT_EQ(agents->size(), static_cast<std::size_t>(kThreads * kAgentsEach));
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

}  // namespace
}  // namespace qavo
