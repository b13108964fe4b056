/*
 * Checks the search list and the search itself. The list tests only compare strings under a chosen
 * HOME. The fixture tests change into a temporary directory, put files at some candidate paths and
 * run the lookup into a store with one boolean option, `secure`. Its default is false, so a true
 * value shows that a file was loaded. Working directory and environment belong to the whole
 * process, so each test sets HOME itself and the fixture puts the old directory back.
 */
#include "app/config_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/process/env_var_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

using test::TestEnvVar;
using ::testing::ElementsAre;

TEST(ConfigFileListTest, CandidatesInSearchOrder) {
  TestEnvVar home("HOME", "/home/ann");
  EXPECT_THAT(GetConfigFileList("qavo-cli"),
              ElementsAre("./.qavo-cli.hcl", "./.qavo-cli.json", "./.qavo-cli.yaml", "./.qavo-cli.yml",
                          "./.qavo-cli.toml", "/home/ann/.qavo-cli.hcl", "/home/ann/.qavo-cli.json",
                          "/home/ann/.qavo-cli.yaml", "/home/ann/.qavo-cli.yml", "/home/ann/.qavo-cli.toml",
                          "/etc/qavo/qavo-cli.hcl", "/etc/qavo/qavo-cli.json", "/etc/qavo/qavo-cli.yaml",
                          "/etc/qavo/qavo-cli.yml", "/etc/qavo/qavo-cli.toml"));
}

TEST(ConfigFileListTest, HomeGroupIsLeftOutWithoutHome) {
  // Covers HOME being absent and HOME being empty; both must leave ten candidates instead of
  // fifteen.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    TestEnvVar home("HOME", value);
    EXPECT_THAT(
        GetConfigFileList("qavo-server-config"),
        ElementsAre("./.qavo-server-config.hcl", "./.qavo-server-config.json", "./.qavo-server-config.yaml",
                    "./.qavo-server-config.yml", "./.qavo-server-config.toml", "/etc/qavo/qavo-server-config.hcl",
                    "/etc/qavo/qavo-server-config.json", "/etc/qavo/qavo-server-config.yaml",
                    "/etc/qavo/qavo-server-config.yml", "/etc/qavo/qavo-server-config.toml"));
  }
  // Without the empty check this would give bare extensions such as ".hcl" as paths.
  EXPECT_TRUE(MakeConfigPathForAllExtensions("").empty());
}

// Runs the lookup in a temporary working directory with its own home, for a
// base name that /etc/qavo does not hold.
class ConfigLookupTest : public ::testing::Test {
 protected:
  static constexpr const char* kBase = "qavo-lookup-test";

  // The first candidates are relative ("./."), so the working directory decides where they are
  // looked for. The old one is saved before the change so that TearDown can return to it.
  void SetUp() override {
    std::filesystem::create_directory(dir_ + "/home");
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ASSERT_TRUE(settings_.Declare("secure", false).has_value());
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary
  // directory by then.
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  // The stream is a temporary, closed at the end of its statement, so the content is written
  // before the mode changes. Setting the mode afterwards allows 0000 and makes the result
  // independent of the umask.
  void Write(const std::string& path, std::string_view content, mode_t mode = 0644) {
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::string Home() const { return dir_ + "/home"; }

  // Output adds up in out_ and err_ over several calls; a test that looks twice has to clear them
  // in between.
  Result<bool> Lookup() {
    const std::vector<std::string> candidates = GetConfigFileList(kBase);
    return LoadCascadingConfig(settings_, candidates, out_, err_);
  }

  const test::TempFolder folder_;
  const std::string dir_ = folder_.path().string();
  std::filesystem::path old_dir_;
  // Keeps a DEBUG setting of the calling environment from adding lines to out_, which some tests
  // expect to be empty.
  TestEnvVar debug_{"DEBUG", std::nullopt};
  Settings settings_{"QAVO_LOOKUP_TEST"};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ConfigLookupTest, FirstCandidateThatExistsIsTheOnlyOneRead) {
  TestEnvVar home("HOME", Home());
  Write(".qavo-lookup-test.json", R"({"secure": true})");
  // This text would end the search with an error if it were read, so a successful lookup shows it
  // was left alone.
  Write(Home() + "/.qavo-lookup-test.hcl", "this does not parse");
  EXPECT_EQ(Lookup(), true);
  EXPECT_EQ(settings_.config_file(), "./.qavo-lookup-test.json");
  EXPECT_EQ(settings_.GetBool("secure"), true);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfigLookupTest, HomeDirectoryComesAfterTheWorkingDirectory) {
  TestEnvVar home("HOME", Home());
  Write(Home() + "/.qavo-lookup-test.toml", "secure = true\n");
  EXPECT_EQ(Lookup(), true);
  EXPECT_EQ(settings_.config_file(), Home() + "/.qavo-lookup-test.toml");
  EXPECT_EQ(settings_.GetBool("secure"), true);
}

TEST_F(ConfigLookupTest, HomeDirectoryIsNotSearchedWithoutHome) {
  TestEnvVar home("HOME", std::nullopt);
  // The file exists and would set `secure`, but without HOME no candidate names it.
  Write(Home() + "/.qavo-lookup-test.hcl", "secure = true\n");
  EXPECT_EQ(Lookup(), false);
  EXPECT_EQ(settings_.GetBool("secure"), false);
}

TEST_F(ConfigLookupTest, CandidateThatDoesNotParseStopsTheSearch) {
  TestEnvVar home("HOME", Home());
  Write(".qavo-lookup-test.yaml", "secure: [unclosed\n");
  // A valid later candidate: `secure` staying false shows that the search did not fall through to
  // it.
  Write(Home() + "/.qavo-lookup-test.hcl", "secure = true\n");
  const Result<bool> loaded = Lookup();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error().message(), ::testing::StartsWith("./.qavo-lookup-test.yaml:"));
  EXPECT_EQ(settings_.config_file(), "./.qavo-lookup-test.yaml");
  EXPECT_EQ(settings_.GetBool("secure"), false);
}

TEST_F(ConfigLookupTest, ValueThatDoesNotFitItsOptionStopsTheSearch) {
  TestEnvVar home("HOME", Home());
  // The text parses; it fails only when "maybe" is read as a boolean. Since .hcl comes before
  // .json, the good JSON file is not reached.
  Write(".qavo-lookup-test.hcl", "secure = \"maybe\"\n");
  Write(".qavo-lookup-test.json", R"({"secure": true})");
  const Result<bool> loaded = Lookup();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "./.qavo-lookup-test.hcl: key \"secure\": invalid boolean \"maybe\"");
}

TEST_F(ConfigLookupTest, NoCandidateIsNoError) {
  TestEnvVar home("HOME", Home());
  EXPECT_EQ(Lookup(), false);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfigLookupTest, DebugLinesTellWhatTheSearchDoes) {
  TestEnvVar home("HOME", std::nullopt);
  TestEnvVar debug("DEBUG", "true");
  Write(".qavo-lookup-test.json", R"({"secure": true})");
  // The empty entry is skipped before any debug line is written, and "never" follows the file that
  // loads, so neither shows up in the output.
  const std::vector<std::string> candidates = {"", "./.qavo-lookup-test.hcl", "./.qavo-lookup-test.json", "never"};
  EXPECT_EQ(LoadCascadingConfig(settings_, candidates, out_, err_), true);
  EXPECT_EQ(out_.str(),
            "[DEBUG] trying to load config from ./.qavo-lookup-test.hcl\n"
            "[DEBUG] trying to load config from ./.qavo-lookup-test.json\n"
            "[DEBUG] config loaded from ./.qavo-lookup-test.json\n");

  // Clears the text between lookups, so that the last comparison sees only the search that finds
  // nothing.
  out_.str("");
  EXPECT_EQ(Lookup(), true);
  out_.str("");
  std::filesystem::remove(".qavo-lookup-test.json");
  EXPECT_EQ(Lookup(), false);
  std::string expected;
  // HOME is still unset here, so the list has the same ten paths that Lookup tried.
  for (const std::string& path : GetConfigFileList(kBase)) {
    expected += "[DEBUG] trying to load config from " + path + "\n";
  }
  EXPECT_EQ(out_.str(), expected + "[DEBUG] no config file found\n");
}

// Runs the permission case as the user nobody and exits with 0 when the
// search went on to the readable candidate.
[[noreturn]] void LookupAsNobody(Settings& settings) {
  // The group must change first: once the user is no longer root, setgid would be refused. Exit
  // code 2 tells this failure from a search that went wrong, which gives 1.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
  const std::vector<std::string> candidates = GetConfigFileList("qavo-lookup-test");
  const Result<bool> loaded = LoadCascadingConfig(settings, candidates, std::cout, std::cerr);
  // An error counts as false here, so it also ends in exit code 1.
  const bool went_on = loaded.value_or(false) && settings.config_file() == "./.qavo-lookup-test.json";
  // Leaves without running destructors or exit handlers, so the child does no cleaning up of its
  // own.
  std::_Exit(went_on ? 0 : 1);
}

TEST_F(ConfigLookupTest, UnreadableCandidateWarnsAndTheSearchGoesOn) {
  TestEnvVar home("HOME", Home());
  Write(".qavo-lookup-test.hcl", "secure = false\n", 0000);
  Write(".qavo-lookup-test.json", R"({"secure": true})");
  if (::geteuid() == 0) {
    // Root reads every file: see the refusal in a child that is not root.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // This style starts the test program again for the child, which runs this test from its
    // beginning up to the statement below, with a fixture of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's error stream and is anchored at both ends, so the
    // warning must be the only text there.
    EXPECT_EXIT(LookupAsNobody(settings_), ::testing::ExitedWithCode(0),
                "^WARNING: Permission denied trying to parse config from \"\\./\\.qavo-lookup-test\\.hcl\"$");
    // The checks below need a refusal in this process, which root does not get.
    return;
  }
  EXPECT_EQ(Lookup(), true);
  EXPECT_EQ(err_.str(), "WARNING: Permission denied trying to parse config from \"./.qavo-lookup-test.hcl\"");
  EXPECT_EQ(settings_.config_file(), "./.qavo-lookup-test.json");
  EXPECT_EQ(settings_.GetBool("secure"), true);
}

}  // namespace
}  // namespace qavo
