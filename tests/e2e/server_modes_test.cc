// qavo-server as a process in its one-shot forms: the version, a refused
// command line, the maintenance modes, and the state file's schema check.
#include <crypt.h>
#include <pwd.h>
#include <unistd.h>

#include <google/protobuf/stubs/strutil.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server_fixture_testing.h"

namespace qavo::test {
namespace {

// Runs the server program with chosen options, compares its exit status and output with the
// expected text, then inspects what the run left in the working folder. Runs within a test share
// that folder, so later steps build on earlier ones: a second initialisation meets the first one's
// state file, and each migration starts from the version the last one wrote. The fixture adds two
// helpers, one asking openssl about the certificates and one checking an access key against the
// stored hash. The lock test differs in keeping a server running while further runs compete for
// its state file.
constexpr std::string_view kNewStateFile =
    "{\n\t\"Version\": 6,\n\t\"Agents\": {},\n\t\"Clusters\": {},\n\t\"Partitions\": {},\n\t\"Allocations\": {},\n\t"
    "\"Users\": {}\n}";

class ServerModesTest : public ServerFixture {
 protected:
  std::filesystem::path StateFile() const { return work() / "qavo-server.json"; }

  // Runs `openssl` with `args` in the certificate folder; its output.
  std::string OpenSsl(const std::string& args) const {
    // The arguments are pasted in unquoted so that the shell splits them. Standard error joins the
    // output, so a failure message shows openssl's own words, and exact comparisons by callers
    // also cover anything it prints there.
    const std::string command = "cd '" + (work() / "qavo-certs").string() + "' && openssl " + args + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // Reading goes on to the end of the stream, so output longer than the buffer arrives whole.
    // The count is passed to append because fread does not end the buffer with a NUL.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // EXPECT rather than ASSERT, since an ASSERT returns without a value and does not compile in a
    // function that returns a string. A command that is meant to fail can't go through this
    // helper.
    EXPECT_EQ(status, 0) << "openssl " << args << ": " << output;
    return output;
  }

  // Whether `key` matches the access-key hash stored for `user`.
  bool StoredKeyMatches(const std::string& user, const std::string& key) const {
    const nlohmann::json state = nlohmann::json::parse(ReadFile(StateFile()));
    std::string hash;
    if (!google::protobuf::Base64Unescape(state["Users"][user].value("AccessKeyHash", ""), &hash)) return false;
    crypt_data data{};
    // The stored hash is passed as the setting, from which crypt_r takes the method and salt. The
    // right key therefore reproduces the whole stored string, and a plain comparison decides.
    const char* computed = ::crypt_r(key.c_str(), hash.c_str(), &data);
    return computed != nullptr && hash == computed;
  }
};

TEST_F(ServerModesTest, TheVersionIsPrintedWithoutAStateFile) {
  const RunResult run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1.18.0\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(work()));

  // A configuration file that does not parse still fails first.
  WriteFile(work() / ".qavo-server-config.json", "{");
  const RunResult broken = Run({"--version"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("error parsing config file \"./.qavo-server-config.json\": ")) << broken.err;
}

TEST_F(ServerModesTest, AnUnknownOptionEndsWithStatus2AndTheUsage) {
  // The misspelt option is deliberate: it has to be one the server does not know.
  const RunResult run = Run({"--lsiten", ":1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "unknown flag: --lsiten\n");
  const std::string usage_start =
      "unknown flag: --lsiten\nQavo Controller 1.18.0\n\nUsage: " + std::string(QAVO_SERVER_PROGRAM) +
      " [flags]\n\nFlags:\n";
  EXPECT_TRUE(run.err.starts_with(usage_start)) << run.err;
  // The leading newline ties the match to the start of a line, so a mention of the option inside
  // another description does not count. The ASSERT that follows guards the arithmetic on the
  // position.
  const std::size_t listen = run.err.find("\n      --listen string ");
  ASSERT_NE(listen, std::string::npos) << run.err;
  // Cuts out the one line without its newlines. With the match at 10 and the next newline at 50,
  // it takes 39 characters from position 11, which ends at 49.
  const std::string line = run.err.substr(listen + 1, run.err.find('\n', listen + 1) - listen - 1);
  EXPECT_TRUE(
      line.ends_with("   The server listening address for the admin API (default \":8090\") (default "
                     "\":8090\")"))
      << line;
  EXPECT_EQ(run.err.find("--ignore-agent-version"), std::string::npos);

  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.out, "use \"" + std::string(QAVO_SERVER_PROGRAM) + " -h\" to see this help message\n");
  // Help prints the same usage text as the refused option, less the first line that names the
  // error, so that line's length is skipped before comparing.
  EXPECT_EQ(help.err, run.err.substr(std::string_view("unknown flag: --lsiten\n").size()));
}

TEST_F(ServerModesTest, ServingWithoutAStateFileTellsHowToMakeOneAndLeavesNothing) {
  for (const std::string path : {"qavo-server.json", "missing/qavo-server.json"}) {
    // Serving, migrating and checking all need an existing state file, so each is tried with a
    // plain path and with one whose folder is missing, six runs in all. The message must repeat
    // the path as it was given.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--local-sock-only"}, std::vector<std::string>{"--migrate-db"},
          std::vector<std::string>{"--check-db-migration"}}) {
      SCOPED_TRACE(path + " " + mode.front());
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"--storage", path});
      const RunResult run = Run(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err,
                "storage error: file doesn't exist: \"" + path +
                    "\"\n"
                    "(qavo-server --storage-init may be required,\n"
                    "or you may need to specify the path to the storage file qavo-server.json with --storage)");
      // Not even a lock file or the missing folder may appear, and a leftover would also spoil the
      // runs that follow in the same folder.
      EXPECT_TRUE(std::filesystem::is_empty(work()));
    }
  }
}

TEST_F(ServerModesTest, StorageInitialisationIntoAMissingFolderFailsAsAnInitialisation) {
  const RunResult run = Run({"--storage-init", "--storage", "missing/qavo-server.json"});
  EXPECT_EQ(run.status, 1);
  // The error names the lock file, not the state file, because the lock is opened first.
  EXPECT_EQ(run.err, "failed to initialise storage: open missing/qavo-server.json.lock: no such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(work()));
}

TEST_F(ServerModesTest, StorageInitialisationMakesAnEmptyPrivateStateFileOnce) {
  const RunResult run = Run({"--storage-init"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(StateFile()), kNewStateFile);
  EXPECT_EQ(Mode(StateFile()), 0600u);
  EXPECT_FALSE(FindRecord(run.out, "storage_initialised").is_null()) << run.out;

  // The added space keeps the file valid JSON but makes it differ from a fresh one, so a second
  // initialisation that overwrote it would be noticed.
  WriteFile(StateFile(), std::string(kNewStateFile) + " ");
  const RunResult again = Run({"--storage-init", "--init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "failed to initialise storage: can't create file storage file \"qavo-server.json\": file already exists: "
            "\"qavo-server.json\"");
  EXPECT_EQ(ReadFile(StateFile()), std::string(kNewStateFile) + " ");
  // With both options given, the failure at the storage step must also keep the user
  // initialisation from writing its configuration.
  EXPECT_FALSE(std::filesystem::exists(work() / ".qavo-cli.hcl"));
}

TEST_F(ServerModesTest, InitialisationStoresTheAdministratorAndWritesItsToolConfiguration) {
  const RunResult run = Run({"--init"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Mode(work() / ".qavo-cli.hcl"), 0600u);
  const std::string key = ToolConfigKey(/*secure=*/false);
  EXPECT_TRUE(StoredKeyMatches("admin", key));
  // A counter-check: without it, a comparison that accepted any key would pass as well.
  EXPECT_FALSE(StoredKeyMatches("admin", key + "x"));
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-certs"));
  EXPECT_EQ(run.out.find(key), std::string::npos) << "the access key reached the log";

  // Nothing is undone, and a second run stops at the state file.
  const std::string tool_config = ReadFile(work() / ".qavo-cli.hcl");
  const RunResult again = Run({"--init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with("failed to initialise storage: ")) << again.err;
  // The configuration holds the key whose hash is in the state file. Were the failed second run to
  // write a new key here, the two would no longer match.
  EXPECT_EQ(ReadFile(work() / ".qavo-cli.hcl"), tool_config);
}

TEST_F(ServerModesTest, AnExistingToolConfigurationFailsInitialisationAfterTheUserIsStored) {
  WriteFile(work() / ".qavo-cli.hcl", "mine\n");
  const RunResult run = Run({"--init"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "failed to write default user configuration: file already exists: \"" +
                         (work() / ".qavo-cli.hcl").string() + "\"");
  EXPECT_EQ(ReadFile(work() / ".qavo-cli.hcl"), "mine\n");
  // The user is stored before the configuration is written, and the later failure does not take it
  // back. The state file therefore exists and contains the administrator although the run ended
  // with status 1.
  const nlohmann::json state = nlohmann::json::parse(ReadFile(StateFile()));
  EXPECT_TRUE(state["Users"].contains("admin"));
}

TEST_F(ServerModesTest, AnAdministratorIdThatWouldBreakTheToolConfigurationIsRefusedBeforeItIsStored) {
  // The first two identifiers break the rule on quotes, backslashes and control characters, the
  // last two the rule on file names. The messages show the identifier escaped, so the newline of
  // the first case appears as a backslash and an n. The last case is reported without its
  // surrounding spaces: they are trimmed before the check, and padding does not get ".." through.
  const struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"ad\"min\nsecure = false",
       R"(failed to create default user: user "ad\"min\nsecure = false" is invalid: it must not contain quotes, )"
       "backslashes or control characters"},
      {"back\\slash",
       R"(failed to create default user: user "back\\slash" is invalid: it must not contain quotes, backslashes or )"
       "control characters"},
      {"a/b",
       R"(failed to create default user: invalid argument: user "a/b" can't name a file: it must not be empty, "." or )"
       R"(".." and must not contain "/" or NUL)"},
      {" .. ",
       R"(failed to create default user: invalid argument: user ".." can't name a file: it must not be empty, "." or )"
       R"(".." and must not contain "/" or NUL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Both settings must give the same refusal, so the file name rule holds even when no
    // certificate is to be named after the user.
    for (const std::string secure : {"--secure=false", "--secure"}) {
      const RunResult run = Run({"--init", secure, "--default-user-id", c.id});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.error);
      // An empty folder shows that the identifier is checked before any state file, lock or
      // certificate is made.
      EXPECT_TRUE(std::filesystem::is_empty(work()));
    }
  }
}

TEST_F(ServerModesTest, SecureInitialisationMakesACertificateTreeThatOpensslVerifies) {
  const RunResult run = Run({"--init", "--secure"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string key = ToolConfigKey(/*secure=*/true);
  EXPECT_TRUE(StoredKeyMatches("admin", key));

  EXPECT_EQ(OpenSsl("verify -CAfile server/qavo-ca.cert server/qavo-server.cert"), "server/qavo-server.cert: OK\n");
  EXPECT_EQ(OpenSsl("verify -CAfile server/qavo-ca.cert users/admin.cert"), "users/admin.cert: OK\n");
  EXPECT_NE(OpenSsl("x509 -noout -subject -in users/admin.cert").find("CN = admin"), std::string::npos);
  // Each key belongs to its certificate.
  for (const std::string name : {"server/qavo-ca", "server/qavo-server", "users/admin"}) {
    // One side derives the public key from the private key, the other reads it from the
    // certificate. They are equal when the two files belong together.
    EXPECT_EQ(OpenSsl("pkey -pubout -in " + name + ".key"), OpenSsl("x509 -noout -pubkey -in " + name + ".cert"))
        << name;
  }
  // The agents' authority signs no client certificate of the tools.
  const std::string refused = "cd '" + (work() / "qavo-certs").string() +
                              "' && openssl verify -CAfile yorn-agents-server/yorn-ca.cert users/admin.cert "
                              ">/dev/null 2>&1";
  // Run directly instead of through OpenSsl, which would report the expected non-zero status as a
  // test failure.
  EXPECT_NE(std::system(refused.c_str()), 0);

  for (const auto& entry : std::filesystem::recursive_directory_iterator(work() / "qavo-certs")) {
    EXPECT_EQ(Mode(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
}

TEST_F(ServerModesTest, TlsInitialisationAloneMakesTheTreeWithoutAnyUser) {
  // With both options the certificate step wins: the tree is made, but the users folder stays
  // empty and no state file appears.
  const RunResult run = Run({"--tls-init", "--init"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(work() / "qavo-certs/server/qavo-server.cert"));
  EXPECT_TRUE(std::filesystem::is_empty(work() / "qavo-certs/users"));
  EXPECT_FALSE(std::filesystem::exists(StateFile()));
  EXPECT_EQ(Run({"--tls-init"}).status, 1);
}

TEST_F(ServerModesTest, AnOldStateFileIsMigratedOneVersionPerRun) {
  std::filesystem::copy_file(std::filesystem::path(QAVO_STORAGE_TESTDATA) / "migration_v2.json", StateFile());
  // The instructions name the account the server runs under. When that account has no password
  // entry, the expected text leaves the clause out.
  passwd* user = ::getpwuid(::getuid());
  const std::string as_user = user != nullptr ? " as user \"" + std::string(user->pw_name) + "\"" : "";
  // The file carries over between rounds: versions 2, 3, 4 and 5 are each refused, then raised by
  // one, so the last round ends at 6. The refusals come first and must leave the version alone, or
  // the second message and the final version would not match.
  for (int version = 2; version < 6; ++version) {
    SCOPED_TRACE(version);
    const std::string mismatch =
        "storage error: \n\t\nqavo-server 1.18.0 expects DB schema version(s): 6. Current qavo-server DB schema "
        "version: " +
        std::to_string(version) +
        ".\n\n*** Please read the Qavo Admin documentation and the changelog for more details about the DB migration "
        "procedure. ***\n\nYou can migrate your DB (one version at a time) with the following instructions:\n"
        "1. Backup existing database file: \"qavo-server.json\"\n2. Run the command" +
        as_user + ": 'qavo-server --migrate-db --storage \"qavo-server.json\"'\n\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--local-sock-only"}, std::vector<std::string>{"--check-db-migration"}}) {
      const RunResult refused = Run(args);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, mismatch);
    }
    const RunResult migrated = Run({"--migrate-db"});
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_FALSE(FindRecord(migrated.out, "migration_completed").is_null());
    EXPECT_EQ(nlohmann::json::parse(ReadFile(StateFile()))["Version"], version + 1);
    // The warning belongs to the step from 5 to 6 alone, and the migration still succeeds with
    // status 0.
    EXPECT_EQ(migrated.err, version == 5 ? "Warning: existing allocations found, but these will not be migrated. "
                                           "Please read the docs for more details"
                                         : "");
  }
  // Migration takes precedence when both options are given: the check alone ends with status 0 on
  // this same file, as the next run shows.
  const RunResult not_needed = Run({"--migrate-db", "--check-db-migration"});
  EXPECT_EQ(not_needed.status, 1);
  EXPECT_EQ(not_needed.err, "there is no need to migrate the DB. Aborting");
  const RunResult checked = Run({"--check-db-migration"});
  EXPECT_EQ(checked.status, 0);
  EXPECT_TRUE(checked.out.ends_with("No migration needed\n")) << checked.out;
}

TEST_F(ServerModesTest, ASecondOwnerOfTheStateFileIsRefusedWhileTheFirstServes) {
  InitStorage();
  std::filesystem::create_directory(work() / "sub");
  std::filesystem::create_symlink("qavo-server.json", work() / "link.json");
  // This link makes a path that must be resolved through the file system. In
  // "sub/work-link/../work/link.json" the link leads to the working folder, ".." to its parent,
  // and "work" back again. Dropping "work-link/.." as text would give "sub/work/link.json", which
  // does not exist.
  std::filesystem::create_directory_symlink(work(), work() / "sub" / "work-link");
  const std::unique_ptr<ProgramProcess> server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  // Refusals quote the state file as given on the command line but the lock file by its resolved
  // path. That is why three spellings of one file all name the same lock.
  const std::string lock_file = (std::filesystem::canonical(work()) / "qavo-server.json.lock").string();
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"--local-sock-only", "--socket", "second.sock"},
       "state file \"qavo-server.json\" is in use by another qavo-server (lock file \"" + lock_file + "\")"},
      {{"--local-sock-only", "--socket", "second.sock", "--storage", "link.json"},
       "state file \"link.json\" is in use by another qavo-server (lock file \"" + lock_file + "\")"},
      {{"--local-sock-only", "--socket", "second.sock", "--storage", "sub/work-link/../work/link.json"},
       "state file \"sub/work-link/../work/link.json\" is in use by another qavo-server (lock file \"" + lock_file +
           "\")"},
      {{"--migrate-db"},
       "state file \"qavo-server.json\" is in use by another qavo-server (lock file \"" + lock_file + "\")"},
      {{"--storage-init"},
       "failed to initialise storage: state file \"qavo-server.json\" is in use by another "
       "qavo-server (lock file \"" +
           lock_file + "\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult refused = Run(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.refusal);
  }
  // A refused server must stop before it makes its socket. The lock likewise sits beside the real
  // file, so none appears beside the link.
  EXPECT_FALSE(std::filesystem::exists(work() / "second.sock"));
  EXPECT_FALSE(std::filesystem::exists(work() / "link.json.lock"));
  EXPECT_TRUE(std::filesystem::is_symlink(work() / "link.json"));
  // Only reading, the check still runs beside the server.
  EXPECT_EQ(Run({"--check-db-migration"}).status, 0);

  EXPECT_EQ(Stop(*server), 0);
  // An output folder of its own: the first server's records must not pass for this one's.
  const std::unique_ptr<ProgramProcess> next = StartServer({"--local-sock-only"}, Setup(), "next");
  ASSERT_NE(next, nullptr);
  // A successful start and stop here shows that the first server gave up its ownership when it
  // ended.
  EXPECT_EQ(Stop(*next), 0);
}

TEST_F(ServerModesTest, TheStateFileNamedInTheEnvironmentLosesToTheCommandLine) {
  ASSERT_EQ(Run({"--storage-init"}, Setup({{"QAVO_SERVER_STORAGE", "env.json"}})).status, 0);
  EXPECT_TRUE(std::filesystem::exists(work() / "env.json"));
  // The environment still names env.json, which now exists, and initialising an existing file
  // fails. Status 0 therefore already shows that the command line was followed, before cli.json is
  // looked for.
  ASSERT_EQ(Run({"--storage-init", "--storage", "cli.json"}, Setup({{"QAVO_SERVER_STORAGE", "env.json"}})).status, 0);
  EXPECT_TRUE(std::filesystem::exists(work() / "cli.json"));
}

}  // namespace
}  // namespace qavo::test
