/*
 * Pins the start-up error texts character by character, since operators read them and copy
 * commands out of them. One table covers the errors with a simple text, and a further test shows
 * that a reason leaves its words behind but not its kind. The schema mismatch is tested mostly
 * through StorageVersionMismatchText, with the program and user passed in. One last test goes
 * through the lookup of the running program's own name.
 */
#include "model/startup_errors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/error_builders.h"
#include "model/error_kinds.h"

namespace qavo {
namespace {

TEST(StartupErrorsTest, Texts) {
  // One plain reason serves the whole table, so "disk full" marks where each text places it.
  const Error reason("disk full");
  struct Case {
    Error error;
    std::string text;
  };
  // The first row passes 109 for a path of 13 characters: the number shown is the argument, not a
  // measured length. Its path also holds quotes, which must come out escaped.
  const std::vector<Case> cases = {
      {NewLinuxSocketPathTooLong("/run/\"q\".sock", 109),
       R"(the absolute path of a UNIX socket cannot be longer than 108 chars. "/run/\"q\".sock" is 109 chars long)"},
      {NewStorageInitFailed(reason), "failed to initialise storage: disk full"},
      {NewStorageFileError(reason),
       "storage error: disk full\n(qavo-server --storage-init may be required,\nor you may need to specify the "
       "path to the storage file qavo-server.json with --storage)"},
      {NewConfigFileParsingFailed("/etc/qavo/qavo-server-config.hcl", reason),
       R"(error parsing config file "/etc/qavo/qavo-server-config.hcl": disk full)"},
      {MigrationNotNeeded(), "there is no need to migrate the DB. Aborting"},
      {NewMigrationError(reason), "error migrating storage to newer version: disk full"},
      {NewSecurityInitFailedF(reason), "failed to initialize security: disk full"},
      {NewDefaultUserCreationFailed(reason), "failed to create default user: disk full"},
      {NewDefaultUserCredFailed(reason), "failed to create default user: disk full"},
      {NewDefaultUserConfigFailed(reason), "failed to write default user configuration: disk full"},
      {CredentialsManagerNotFound(), "failed to initialize in the secure mode. No credentials manager found"},
      {NewCredentialsManagerNotInitialized(reason),
       "credentials manager error: disk full\n(Initialization in the secure mode may be required.\nUse: "
       "qavo-server --storage-init --secure)"},
      {NewSecurityServerStartupFailure(reason), "failed to start server in the secure mode: disk full"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(StartupErrorsTest, ReasonShowsInTheTextOnly) {
  // This reason has a kind of its own, so the kind test below would find it if the new error
  // wrapped it.
  const Error reason = ErrUserAlreadyExists(UserID("admin"));
  const Error err = NewDefaultUserCreationFailed(reason);
  EXPECT_EQ(err.message(), R"(failed to create default user: user "admin" already exists)");
  EXPECT_FALSE(Is(err, ErrEntityAlreadyExists));
  // Without a cause there is no chain to follow back to the reason.
  EXPECT_EQ(err.cause(), nullptr);
}

TEST(StorageVersionMismatchTest, TextWithStorageAndConfigFile) {
  // The file's version 4 is outside the supported 5 and 6, and both file names are set, so the
  // optional parts of the command appear.
  const StorageVersionMismatch mismatch{"1.18.0", {5, 6}, 4, "/var/lib/qavo.json", "qavo-server-config.hcl"};
  // Compared as a whole, so that line breaks, the lone tab and the closing blank line are held
  // too.
  EXPECT_EQ(StorageVersionMismatchText(mismatch, "qavo-server", "root"),
            "storage error: \n"
            "\t\n"
            "qavo-server 1.18.0 expects DB schema version(s): 5,6. Current qavo-server DB schema version: 4.\n"
            "\n"
            "*** Please read the Qavo Admin documentation and the changelog for more details about the DB "
            "migration procedure. ***\n"
            "\n"
            "You can migrate your DB (one version at a time) with the following instructions:\n"
            "1. Backup existing database file: \"/var/lib/qavo.json\"\n"
            "2. Run the command as user \"root\": 'qavo-server --migrate-db --storage \"/var/lib/qavo.json\" "
            "--config \"qavo-server-config.hcl\"'\n"
            "\n");
}

TEST(StorageVersionMismatchTest, CommandLeavesOutWhatIsNotKnown) {
  // Here the file's version, 7, lies above the supported 6, and the wording stays the same. Both
  // file names are empty.
  const StorageVersionMismatch mismatch{"1.18.0", {6}, 7, "", ""};
  const std::string text = StorageVersionMismatchText(mismatch, "qs", "");
  EXPECT_NE(text.find("qs 1.18.0 expects DB schema version(s): 6. Current qs DB schema version: 7.\n"),
            std::string::npos);
  // The backup line keeps its place with an empty name, while the command drops both options and
  // the words about the user.
  EXPECT_NE(text.find("1. Backup existing database file: \"\"\n2. Run the command: 'qs --migrate-db'\n\n"),
            std::string::npos)
      << text;
}

// The expected name is that of the test binary, read from the running process; renaming the binary
// means changing this test.
TEST(StorageVersionMismatchTest, NamesTheRunningProgram) {
  const Error err = NewStorageVersionMismatch({"1.18.0", {6}, 5, "s.json", ""});
  EXPECT_TRUE(err.message().starts_with("storage error: \n\t\nqavo_model_tests 1.18.0 expects")) << err.message();
  // The search starts at the colon before the command, because the text ahead of it names the
  // account that runs the tests. The closing quote right after the storage file shows that no
  // --config was added.
  EXPECT_NE(err.message().find(": 'qavo_model_tests --migrate-db --storage \"s.json\"'\n\n"), std::string::npos)
      << err.message();
}

}  // namespace
}  // namespace qavo
