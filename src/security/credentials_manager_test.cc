/*
 * Runs CredentialsManager against real files in a temporary folder and judges it mainly by
 * snapshots of the tree taken before and after an operation. The usual course is to make a tree
 * with Init, put an obstacle or a failing sync in the way, expect an exact error and an unchanged
 * snapshot, and then repeat the operation with the obstacle gone. That repeat succeeds only if
 * neither a file nor a table entry was left over. Issued certificates are checked with the openssl
 * command, which therefore has to be on the path.
 */
#include "security/credentials_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "model/error_kinds.h"
#include "security/cert_file_listing.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/sync_fault/sync_fault_testing.h"

namespace qavo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CredentialsManagerTest : public ::testing::Test {
 protected:
  // An empty argument gives the folder without a trailing slash, because the tests compare whole
  // messages that contain this path.
  std::string Certs(const std::string& relative = "") const {
    return relative.empty() ? folder_ / "certs" : folder_ / ("certs/" + relative);
  }

  CredentialsManagerPtr Init() {
    auto manager = InitCredentialsManager(Certs(), "qavo-server");
    // ASSERT macros return void and cannot be used in a function with a result. A failure is
    // recorded here and null returned, so each caller asserts on the pointer before using it.
    EXPECT_TRUE(manager) << manager.error().message();
    return manager ? std::move(*manager) : nullptr;
  }

  // The text of a refused exclusive creation, which names the path twice: once quoted by the outer
  // message and once in the cause.
  std::string OpenFailure(const std::string& relative) const {
    return "failed to open file \"" + Certs(relative) + "\" for writing : open " + Certs(relative) + ": file exists";
  }

  // GoogleTest builds a new fixture object for each test, so no tree carries over from one test to
  // the next.
  test::TempFolder folder_;
};

TEST_F(CredentialsManagerTest, InitialisationMakesExactlyTheTreeWithPrivateModes) {
  ASSERT_TRUE(Init());
  std::map<std::string, unsigned> modes;
  // Keeps only the modes, because keys and certificates differ from run to run.
  for (const auto& [path, entry] : test::Snapshot(folder_.path())) modes[path] = entry.mode;
  const std::map<std::string, unsigned> expected = {
      {"certs", 0700},
      {"certs/server", 0700},
      {"certs/server/qavo-ca.cert", 0600},
      {"certs/server/qavo-ca.key", 0600},
      {"certs/server/qavo-server.cert", 0600},
      {"certs/server/qavo-server.key", 0600},
      {"certs/users", 0700},
      {"certs/yorn-agents-server", 0700},
      {"certs/yorn-agents-server/yorn-ca.cert", 0600},
      {"certs/yorn-agents-server/yorn-ca.key", 0600},
      {"certs/yorn-agents-client", 0700},
  };
  // Comparing whole maps also catches a file or folder that should not be there, which looking up
  // single paths would miss.
  EXPECT_EQ(modes, expected);
}

TEST_F(CredentialsManagerTest, ExistingFoldersAreUsedAsTheyAre) {
  fs::create_directories(Certs("users"));
  // 0750 differs from the 0700 given to new folders, so a mode reset by the initialisation would
  // show.
  fs::permissions(Certs("users"), fs::perms(0750));
  ASSERT_TRUE(Init());
  EXPECT_EQ(test::Snapshot(folder_.path()).at("certs/users").mode, 0750u);
}

TEST_F(CredentialsManagerTest, FolderErrorsOfInitialisation) {
  test::WriteFile(Certs(), "a file");
  auto not_folder = InitCredentialsManager(Certs(), "qavo-server");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message(), Certs() + " is not a directory");

  // Only the last component may be created. Here "missing" does not exist, so making
  // "missing/certs" fails.
  const std::string deep = folder_ / "missing/certs";
  auto no_parent = InitCredentialsManager(deep, "qavo-server");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "failed to create directory: " + deep);
}

TEST_F(CredentialsManagerTest, SecondInitialisationFailsAtTheFirstFileAndChangesNothing) {
  ASSERT_TRUE(Init());
  const auto before = test::Snapshot(folder_.path());
  auto again = InitCredentialsManager(Certs(), "qavo-server");
  ASSERT_FALSE(again);
  // The first file written is the client-facing authority's certificate, so that is the path the
  // error must name.
  EXPECT_EQ(again.error().message(), OpenFailure("server/qavo-ca.cert"));
  EXPECT_EQ(test::Snapshot(folder_.path()), before);
}

TEST_F(CredentialsManagerTest, FailedInitialisationRemovesOnlyTheFilesItCreated) {
  // A tree whose server certificate exists but whose authorities do not:
  // the call writes both authorities, then fails at the server's file.
  fs::create_directories(Certs("server"));
  test::WriteFile(Certs("server/qavo-server.cert"), "kept as it is");
  const auto before = test::Snapshot(folder_.path());

  auto failed = InitCredentialsManager(Certs(), "qavo-server");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), OpenFailure("server/qavo-server.cert"));
  auto after = test::Snapshot(folder_.path());
  // These three folders were made by the failed call and remain. Each is checked and then taken
  // out of the snapshot, so that what is left can be compared with the state before; certs and
  // certs/server existed already.
  for (const char* folder : {"certs/users", "certs/yorn-agents-server", "certs/yorn-agents-client"}) {
    EXPECT_EQ(after.at(folder).mode, 0700u) << folder;  // folders stay
    after.erase(folder);
  }
  EXPECT_EQ(after, before);

  // Once the obstacle is gone, running the initialisation again works.
  fs::remove(Certs("server/qavo-server.cert"));
  EXPECT_TRUE(Init());
}

TEST_F(CredentialsManagerTest, AddUserWritesTheUsersFilesOnce) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->AddUser(UserID("alice")));
  EXPECT_TRUE(fs::exists(Certs("users/alice.cert")));
  EXPECT_TRUE(fs::exists(Certs("users/alice.key")));

  const auto before = test::Snapshot(folder_.path());
  auto again = manager->AddUser(UserID("alice"));
  ASSERT_FALSE(again);
  // The certificate is created before the key, so the error names alice.cert although alice.key
  // exists as well.
  EXPECT_EQ(again.error().message(), OpenFailure("users/alice.cert"));
  EXPECT_EQ(test::Snapshot(folder_.path()), before);
}

TEST_F(CredentialsManagerTest, RemovedUserCanBeIssuedAgain) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->AddUser(UserID("alice")));
  ASSERT_TRUE(manager->AddUser(UserID("bob")));
  const std::string old_certificate = test::ReadFile(Certs("users/alice.cert"));

  ASSERT_TRUE(manager->RemoveUser(UserID("alice")));
  EXPECT_FALSE(fs::exists(Certs("users/alice.cert")));
  EXPECT_FALSE(fs::exists(Certs("users/alice.key")));
  EXPECT_TRUE(fs::exists(Certs("users/bob.cert")));

  auto again = manager->AddUser(UserID("alice"));
  ASSERT_TRUE(again) << again.error().message();
  // The new issue must generate afresh; finding the old bytes again would mean that the removal or
  // the issue had no effect.
  EXPECT_NE(test::ReadFile(Certs("users/alice.cert")), old_certificate);
  // openssl verify exits with 0 only when the certificate chains to the given authority, so the
  // status alone decides.
  const auto verified = test::RunCommand("openssl verify -CAfile '" + Certs("server/qavo-ca.cert") + "' '" +
                                         Certs("users/alice.cert") + "'");
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST_F(CredentialsManagerTest, RemovingAUserWithoutFilesChangesNothing) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  // Half a pair, as a failed removal may leave it.
  test::WriteFile(Certs("users/carol.key"), "left over");
  const auto before = test::Snapshot(folder_.path());
  // The first name is a usable one that was never issued; the other four cannot name a file.
  // "../server/qavo-ca" would hit the authority if it were simply joined to the users folder, and
  // the snapshot would show it.
  for (const std::string user : {"never-issued", "../server/qavo-ca", "a/b", "", ".."}) {
    SCOPED_TRACE(user);
    auto removed = manager->RemoveUser(UserID(user));
    EXPECT_TRUE(removed) << removed.error().message();
  }
  EXPECT_EQ(test::Snapshot(folder_.path()), before);
  // The missing carol.cert is passed over and the key still removed, although carol was never in
  // the manager's table.
  EXPECT_TRUE(manager->RemoveUser(UserID("carol")));
  EXPECT_FALSE(fs::exists(Certs("users/carol.key")));
}

TEST_F(CredentialsManagerTest, RemovalFailsWhenTheUsersFolderIsGone) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  fs::remove_all(Certs("users"));
  auto removed = manager->RemoveUser(UserID("alice"));
  ASSERT_FALSE(removed);
  // Opening the folder is the first step on disk, so its error comes back as it is, without a
  // prefix.
  EXPECT_EQ(removed.error().message(), "open " + Certs("users") + ": no such file or directory");
}

TEST_F(CredentialsManagerTest, FailedIssueRemovesOnlyTheFilesItCreated) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  struct Case {
    std::string name;
    // A function rather than a result, because each issue runs twice: once against the obstacle
    // and once without it.
    std::function<Result<void>()> issue;
    std::string obstacle;  // an existing file the issue runs into
  };
  // The obstacles sit ever later in the order of writing. When the issue meets them it has created
  // one file for bob.key, one for ag%1.key, two for ag%2.cert and three for ag%3.key, and all of
  // these must go again. The percent signs must reach paths and messages unchanged.
  const Case cases[] = {
      {"user", [&] { return manager->AddUser(UserID("bob")); }, "users/bob.key"},
      {"agent server key", [&] { return manager->AddYornAgent(AgentID("ag%1")); }, "yorn-agents-server/ag%1.key"},
      {"agent client cert", [&] { return manager->AddYornAgent(AgentID("ag%2")); }, "yorn-agents-client/ag%2.cert"},
      {"agent client key", [&] { return manager->AddYornAgent(AgentID("ag%3")); }, "yorn-agents-client/ag%3.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(Certs(c.obstacle), "kept as it is");
    const auto before = test::Snapshot(folder_.path());
    auto failed = c.issue();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), OpenFailure(c.obstacle));
    // The obstacle is part of both snapshots, so this also shows that the clean-up did not remove
    // or alter a file it had not created.
    EXPECT_EQ(test::Snapshot(folder_.path()), before);

    // The failed issue left no trace, in the tree or in the manager.
    fs::remove(Certs(c.obstacle));
    EXPECT_TRUE(c.issue());
  }
}

TEST_F(CredentialsManagerTest, InitialisationSucceedsOnlyOnceTheTreeIsFlushed) {
  struct Case {
    test::SyncTarget failing;
    std::string error;
  };
  // Files are flushed before folders: in the first case the first file fails, in the second the
  // files pass and the first folder fails.
  const Case cases[] = {
      {test::SyncTarget::kFiles, "sync " + Certs("server/qavo-ca.cert") + ": input/output error"},
      {test::SyncTarget::kFolders, "sync " + Certs("server") + ": input/output error"},
  };
  for (const Case& c : cases) {
    {
      // The syncs fail for as long as this object lives. The closing brace ends that before the
      // tree is examined and initialised again.
      const test::FailingSyncs failing(c.failing);
      auto made = InitCredentialsManager(Certs(), "qavo-server");
      ASSERT_FALSE(made);
      // Only the end is compared, which leaves the wording in front of the cause open. The second
      // case runs over the folders left by the first, so no folder is new and the error has to
      // come from flushing the files' own folders.
      EXPECT_THAT(made.error().message(), EndsWith(c.error));
    }
    // Only the folders stay, so that initialisation can simply run again.
    for (const auto& [path, entry] : test::Snapshot(folder_.path())) EXPECT_EQ(entry.mode, 0700u) << path;
  }
  // Succeeds over the folders that both failed runs left behind.
  EXPECT_TRUE(Init());
}

TEST_F(CredentialsManagerTest, IssuesSucceedOnlyOnceFilesAndFoldersAreFlushed) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  struct Case {
    std::string name;
    std::function<Result<void>()> issue;
    test::SyncTarget failing;
    std::string error;  // what the error ends with
  };
  // Each case has its own identifier, because the repeat at the end of the loop really issues it
  // and a later issue of the same name would be refused. An agent's server folder is written
  // first, so that is the one its errors name.
  const Case cases[] = {
      {"user file", [&] { return manager->AddUser(UserID("bob")); }, test::SyncTarget::kFiles,
       "sync " + Certs("users/bob.cert") + ": input/output error"},
      {"user folder", [&] { return manager->AddUser(UserID("carol")); }, test::SyncTarget::kFolders,
       "sync " + Certs("users") + ": input/output error"},
      {"agent file", [&] { return manager->AddYornAgent(AgentID("ag1")); }, test::SyncTarget::kFiles,
       "sync " + Certs("yorn-agents-server/ag1.cert") + ": input/output error"},
      {"agent folder", [&] { return manager->AddYornAgent(AgentID("ag2")); }, test::SyncTarget::kFolders,
       "sync " + Certs("yorn-agents-server") + ": input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = test::Snapshot(folder_.path());
    {
      const test::FailingSyncs failing(c.failing);
      const Result<void> issued = c.issue();
      ASSERT_FALSE(issued);
      EXPECT_THAT(issued.error().message(), EndsWith(c.error));
    }
    // The issue that could not be made durable left nothing behind, in the
    // tree or in the manager.
    EXPECT_EQ(test::Snapshot(folder_.path()), before);
    // The table is entered only after a successful sync, so the repeat does not meet an "already
    // exists" error.
    EXPECT_TRUE(c.issue());
  }
}

TEST_F(CredentialsManagerTest, IdentifiersThatAreNotPlainFileNamesAreRefusedBeforeAnythingIsWritten) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  // A symbolic link planted in the tree is not written through either.
  fs::create_directories(folder_ / "outside");
  // The link's target does not exist. An issue that followed the link would create
  // outside/planted, which the snapshot of the whole temporary folder would reveal.
  fs::create_symlink(folder_ / "outside/planted", Certs("users/eve.cert"));
  const auto before = test::Snapshot(folder_.path());

  // The length 5 is given for the last one because a string_view made from the bare literal would
  // stop at the NUL and become "nul", a usable name.
  for (std::string_view id : {std::string_view("../escape"), std::string_view("../../outside/x"), std::string_view(""),
                              std::string_view(".."), std::string_view("a/b"), std::string_view("nul\0x", 5)}) {
    SCOPED_TRACE(id);
    auto user = manager->AddUser(UserID(std::string(id)));
    ASSERT_FALSE(user);
    EXPECT_TRUE(Is(user.error(), ErrInvalidArgument)) << user.error().message();
    auto agent = manager->AddYornAgent(AgentID(std::string(id)));
    ASSERT_FALSE(agent);
    EXPECT_TRUE(Is(agent.error(), ErrInvalidArgument)) << agent.error().message();
    // The folder "other" must not appear either: the name is checked before any folder is made,
    // and the final snapshot covers this path too.
    EXPECT_FALSE(InitCredentialsManager(folder_ / "other", id));
    EXPECT_FALSE(NewCredentialsManager(Certs(), id));
    EXPECT_FALSE(manager->CreateQavoServerTLSCredentials(id));
  }
  auto eve = manager->AddUser(UserID("eve"));
  ASSERT_FALSE(eve);
  // Exclusive creation refuses an existing symbolic link without following it, so the error is
  // that of opening eve.cert.
  EXPECT_THAT(eve.error().message(), HasSubstr("failed to open file \"" + Certs("users/eve.cert") + "\" for writing"));
  EXPECT_EQ(test::Snapshot(folder_.path()), before);
}

TEST_F(CredentialsManagerTest, LoadsTheTreeItMade) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->AddUser(UserID("alice")));
  ASSERT_TRUE(manager->AddYornAgent(AgentID("agent%1")));
  // The loaded manager shares nothing in memory with the first one; what it knows comes from the
  // files alone.
  auto loaded = NewCredentialsManager(Certs(), "qavo-server");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The loaded manager signs with the same authority.
  ASSERT_TRUE((*loaded)->AddUser(UserID("bob")));
  // Passes only if the key read back from disk belongs to the authority certificate that Init
  // wrote.
  const auto verified = test::RunCommand("openssl verify -CAfile '" + Certs("server/qavo-ca.cert") + "' '" +
                                         Certs("users/bob.cert") + "'");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_TRUE((*loaded)->CreateQavoServerTLSCredentials("qavo-server"));
}

TEST_F(CredentialsManagerTest, LoadFailures) {
  struct Case {
    std::string name;
    // Receives the manager so that a case can issue certificates through it before breaking them.
    std::function<void(CredentialsManager&)> damage;
    std::string message;
    // Null means that only the message is compared.
    const ErrorKind* kind = nullptr;
  };
  const std::vector<Case> cases = {
      {"missing agent authority key", [&](CredentialsManager&) { fs::remove(Certs("yorn-agents-server/yorn-ca.key")); },
       "open " + Certs("yorn-agents-server/yorn-ca.key") + ": no such file or directory"},
      {"missing server key", [&](CredentialsManager&) { fs::remove(Certs("server/qavo-server.key")); },
       "open " + Certs("server/qavo-server.key") + ": no such file or directory"},
      {"two certificates in one file",
       [&](CredentialsManager&) {
         // Both files are read in full before WriteFile is called, so the file can be rewritten
         // from its own contents.
         test::WriteFile(Certs("server/qavo-server.cert"), test::ReadFile(Certs("server/qavo-server.cert")) +
                                                               test::ReadFile(Certs("server/qavo-ca.cert")));
       },
       "multiple certificates in the files"},
      {"key of another certificate",
       [&](CredentialsManager&) {
         // The key is a valid one but belongs to the server's certificate. The authority is loaded
         // before the server's pair, so the mismatch is found there.
         fs::copy_file(Certs("server/qavo-server.key"), Certs("server/qavo-ca.key"),
                       fs::copy_options::overwrite_existing);
       },
       "tls: private key does not match public key"},
      {"same user in a subfolder",
       [&](CredentialsManager& m) {
         // Inside a lambda ASSERT_TRUE returns from the lambda only; the test body carries on with
         // the load.
         ASSERT_TRUE(m.AddUser(UserID("alice")));
         fs::create_directories(Certs("users/old"));
         // The walk yields "alice" twice. Both times users/alice.cert is read without error, and
         // the second entry in the table is refused.
         fs::copy_file(Certs("users/alice.cert"), Certs("users/old/alice.cert"));
       },
       "user \"alice\" already exists", &ErrEntityAlreadyExists},
      {"user only in a subfolder",
       [&](CredentialsManager&) {
         fs::create_directories(Certs("users/old"));
         // Empty contents are enough, because this file is never opened: its bare name leads to
         // users/zed.cert.
         test::WriteFile(Certs("users/old/zed.cert"), "");
       },
       "failed to read TLS credentials for the user \"zed\": open " + Certs("users/zed.cert") +
           ": no such file or directory"},
      {"agent without its key",
       [&](CredentialsManager& m) {
         ASSERT_TRUE(m.AddYornAgent(AgentID("agent%1")));
         // The agent's certificate stays, so the agent is still listed and its pair fails at the
         // key.
         fs::remove(Certs("yorn-agents-client/agent%1.key"));
       },
       "failed to read TLS credentials for the agent \"agent%1\": open " + Certs("yorn-agents-client/agent%1.key") +
           ": no such file or directory"},
      {"users folder missing", [&](CredentialsManager&) { fs::remove_all(Certs("users")); },
       "failed to fetch file list in \"" + Certs("users") + "\": lstat " + Certs("users") +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a tree of its own, since the damage of the last one remains and Init refuses
    // to run over existing files.
    fs::remove_all(Certs());
    auto manager = Init();
    ASSERT_TRUE(manager);
    c.damage(*manager);
    auto loaded = NewCredentialsManager(Certs(), "qavo-server");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
    if (c.kind != nullptr) {
      EXPECT_TRUE(Is(loaded.error(), *c.kind));
    }
  }
}

TEST_F(CredentialsManagerTest, ListingFindsCertificateFilesOnlyInWalkOrder) {
  const std::string users = folder_ / "users";
  // The empty entry makes the users folder itself. dir.cert is a folder with the extension of a
  // certificate and must not be listed.
  for (const char* folder : {"", "/sub", "/dir.cert", "/a-sub"}) fs::create_directories(users + folder);
  for (const char* file :
       {"b.cert", "a.cert", "a.key", "c.CERT", "e.cert.bak", ".cert", "sub/d.cert", "a-sub/z.cert", "noext"}) {
    test::WriteFile(users + "/" + file, "");
  }
  // The target does not exist, yet "link" is expected in the result: the name counts, not what the
  // link leads to.
  fs::create_symlink(folder_ / "elsewhere.cert", users + "/link.cert");
  auto names = listCertFileNames(users);
  ASSERT_TRUE(names) << names.error().message();
  // Entries come in byte order within each folder, and a subfolder is walked where its name falls.
  // ".cert" gives the empty name, and "a-sub" precedes "a.cert" because "-" sorts before ".", so z
  // comes before a. The folder "sub" sorts last and gives d. c.CERT and e.cert.bak do not match
  // the extension.
  EXPECT_THAT(*names, ElementsAre("", "z", "a", "b", "link", "d"));

  auto empty = listCertFileNames(folder_ / "sub-less");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "failed to fetch file list in \"" + (folder_ / "sub-less") + "\": lstat " +
                                         (folder_ / "sub-less") + ": no such file or directory");
  fs::create_directories(folder_ / "nothing");
  // An existing folder without certificates gives an empty list, whereas a missing folder is an
  // error.
  EXPECT_THAT(*listCertFileNames(folder_ / "nothing"), IsEmpty());
}

TEST_F(CredentialsManagerTest, ConcurrentIssuesOfOneUserLetExactlyOneSucceed) {
  auto manager = Init();
  ASSERT_TRUE(manager);
  // Sized before the threads start and not resized afterwards, so the reference each thread holds
  // to its own element stays valid and no two threads write the same one.
  std::vector<Result<void>> results(4, Result<void>{});
  {
    // A jthread joins in its destructor, so at the end of this block all four issues are done and
    // the results can be read without a lock.
    std::vector<std::jthread> issuers;
    for (auto& result : results) issuers.emplace_back([&] { result = manager->AddUser(UserID("carol")); });
  }
  EXPECT_EQ(std::ranges::count_if(results, [](const Result<void>& r) { return r.has_value(); }), 1);
  // The three losers clean up after themselves while the winner may still be at work; its
  // certificate has to be there and verify all the same.
  const auto verified = test::RunCommand("openssl verify -CAfile '" + Certs("server/qavo-ca.cert") + "' '" +
                                         Certs("users/carol.cert") + "'");
  EXPECT_EQ(verified.status, 0) << verified.output;
}

}  // namespace
}  // namespace qavo
