// Loading a run's settings: the command line, the environment and the
// configuration file, each over the next, and the texts of a refused
// command line.
#include "server/startup/server_config.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/startup/server_options.h"
#include "server/startup/server_settings.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

using test::TestEnvVar;

// Gives each test a fresh store, fresh output streams and a HOME of its own. The order of the
// members matters: folder_ is built before home_, which takes its path, and the variables are in
// place before any test body loads settings.
class ServerConfigTest : public ::testing::Test {
 protected:
  // Loads the settings of `args` (after the program name).
  Result<std::string> Load(std::vector<std::string> args) {
    // InitConfig takes the first element as the program name and does not parse it, so the tests
    // list only the real arguments.
    args.insert(args.begin(), "./qavo-server");
    return InitConfig(settings_, "1.18.0", args, out_, err_);
  }
  // An error from either step, loading or reading the typed settings, comes back the same way.
  Result<ServerSettings> LoadSettings(const std::vector<std::string>& args) {
    const Result<std::string> loaded = Load(args);
    if (!loaded) return Fail(loaded.error());
    return ReadServerSettings(settings_);
  }

  test::TempFolder folder_;
  // No configuration file of the machine's user takes part.
  TestEnvVar home_{"HOME", folder_.path().string()};
  // Tests below compare storage and listen with their defaults or with values from a file, so a
  // value set on the machine must not reach them.
  TestEnvVar storage_env_{"QAVO_SERVER_STORAGE", std::nullopt};
  TestEnvVar listen_env_{"QAVO_SERVER_LISTEN", std::nullopt};
  Settings settings_{std::string(kServerEnvPrefix)};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ServerConfigTest, DefaultsApplyWhenNothingIsGiven) {
  const Result<ServerSettings> settings = LoadSettings({});
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->listen, ":8090");
  // The address has its default value, yet it does not count as given.
  EXPECT_FALSE(settings->listen_given);
  EXPECT_EQ(settings->socket, "qavo-server.sock");
  EXPECT_EQ(settings->storage, "qavo-server.json");
  EXPECT_EQ(settings->default_user_id, "admin");
  EXPECT_EQ(settings->exporter_listen, ":2113");
  EXPECT_EQ(settings->exporter_metrics_path, "/metrics");
  EXPECT_EQ(settings->timeout, 200);
  EXPECT_EQ(settings->max_partitionop_retries, -1);
  EXPECT_EQ(settings->tls_cert_dir, DefaultTLSCertDir());
  EXPECT_TRUE(settings->autodiscovery_listen_interfaces.empty());
  // A run that is not refused and finds no configuration file writes nothing on either stream.
  EXPECT_TRUE(out_.str().empty());
  EXPECT_TRUE(err_.str().empty());
}

// Each of the three options shows a different winner. The storage path is set in all three layers
// and comes from the command line, the listen address is set in the environment and the file and
// comes from the environment, and the socket is set in the file alone.
TEST_F(ServerConfigTest, TheCommandLineWinsOverTheEnvironmentWhichWinsOverTheFile) {
  const std::string config = folder_ / "server.hcl";
  test::WriteFile(config, "storage = \"file.json\"\nlisten = \"10.0.0.1:1\"\nsocket = \"file.sock\"\n");
  const TestEnvVar storage("QAVO_SERVER_STORAGE", "env.json");
  const TestEnvVar listen("QAVO_SERVER_LISTEN", "10.0.0.2:2");

  const Result<std::string> loaded = Load({"--config", config, "--storage", "cli.json"});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, config);
  const Result<ServerSettings> settings = ReadServerSettings(settings_);
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->storage, "cli.json");
  EXPECT_EQ(settings->listen, "10.0.0.2:2");
  EXPECT_EQ(settings->socket, "file.sock");
}

// The given address equals the default ":8090" on purpose: a check that compared the value with
// the default would report it as not given.
TEST_F(ServerConfigTest, AListenAddressCountsAsGivenFromAnyLayer) {
  const std::string config = folder_ / "server.json";
  test::WriteFile(config, R"({"listen": ":8090"})");
  const Result<ServerSettings> from_file = LoadSettings({"--config", config});
  ASSERT_TRUE(from_file) << from_file.error().message();
  EXPECT_TRUE(from_file->listen_given);

  // A second store is needed because settings_ already holds the address from the file, which
  // would make listen_given true without the environment.
  Settings from_env_settings{std::string(kServerEnvPrefix)};
  const TestEnvVar listen("QAVO_SERVER_LISTEN", ":8090");
  std::vector<std::string> args = {"qavo-server"};
  ASSERT_TRUE(InitConfig(from_env_settings, "1.18.0", args, out_, err_));
  EXPECT_TRUE(ReadServerSettings(from_env_settings)->listen_given);
}

// Covers the forms an argument can take here: a value as the next argument, a value after "=", the
// shorthand -a, a list split at its comma, an empty value and a boolean without a value.
TEST_F(ServerConfigTest, HiddenControllerOverridesAndListsAreRead) {
  const Result<ServerSettings> settings =
      LoadSettings({"--max-partitionop-retries", "3", "--partitionop-retry-interval=30", "-a", "eth0,eth1",
                    "--tls-cert-dir", "", "--ignore-agent-version"});
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->max_partitionop_retries, 3);
  EXPECT_EQ(settings->partitionop_retry_interval, 30);
  EXPECT_EQ(settings->autodiscovery_listen_interfaces, (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_TRUE(settings->ignore_agent_version);
  // An empty certificate directory falls back to the default.
  EXPECT_EQ(settings->tls_cert_dir, DefaultTLSCertDir());
}

TEST_F(ServerConfigTest, AValueThatDoesNotFitItsOptionFailsTheRun) {
  const TestEnvVar secure("QAVO_SERVER_SECURE", "maybe");
  const Result<ServerSettings> settings = LoadSettings({});
  ASSERT_FALSE(settings);
  // The message names the environment variable, not the option, and quotes the text that is no
  // boolean.
  EXPECT_EQ(settings.error().message(), "environment variable QAVO_SERVER_SECURE: invalid boolean \"maybe\"");
}

// Tries a JSON file that stops after its opening brace and a file ending in .ini. Only the start
// of each message is compared, because the rest is the cause as the loader words it.
TEST_F(ServerConfigTest, AConfigurationFileThatDoesNotLoadIsNamedInTheError) {
  const std::string broken = folder_ / "broken.json";
  test::WriteFile(broken, "{");
  const Result<std::string> loaded = Load({"--config", broken});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("error parsing config file \"" + broken + "\": "))
      << loaded.error().message();

  const std::string unknown = folder_ / "server.ini";
  test::WriteFile(unknown, "listen = :1\n");
  // A new store keeps the first failed load out of the second one.
  Settings other{std::string(kServerEnvPrefix)};
  std::vector<std::string> args = {"qavo-server", "--config", unknown};
  const Result<std::string> refused = InitConfig(other, "1.18.0", args, out_, err_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("error parsing config file \"" + unknown + "\": "))
      << refused.error().message();
}

// Asking for help is reported as a failure too, since the run must not go on. The usage goes to
// the error stream and the short hint to the output stream.
TEST_F(ServerConfigTest, HelpWritesTheUsageAndTheHelpHint) {
  const Result<std::string> loaded = Load({"-h"});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(Is(loaded.error(), kCommandLineRefused));
  EXPECT_EQ(out_.str(), "use \"./qavo-server -h\" to see this help message\n");
  // The usage contains the default certificate directory, which depends on the working directory;
  // both sides match only while that directory stays the same during the test.
  EXPECT_EQ(err_.str(), ServerUsage("1.18.0", "./qavo-server", ServerOptions(DefaultTLSCertDir())));
  EXPECT_TRUE(
      err_.str().starts_with("Qavo Controller 1.18.0\n\nUsage: ./qavo-server [flags]\n\nFlags:\n"
                             "  -a, --autodiscovery-listen-interfaces strings   A comma separated list"))
      << err_.str();
  // The whole text is searched, so a visible option's help text may not mention these names
  // either.
  for (const std::string hidden : {"--ignore-agent-version", "--serdes-settings-file", "--enable-serdes-cable-data",
                                   "--max-partitionop-retries", "--partition-healthcheck-interval"}) {
    EXPECT_EQ(err_.str().find(hidden), std::string::npos) << hidden;
  }
}

// The option name is misspelt on purpose and must stay unknown. The error text appears on both
// streams, the usage on the error stream alone.
TEST_F(ServerConfigTest, AParseErrorIsWrittenBeforeTheUsageAndOnceMoreOnTheOutput) {
  const Result<std::string> loaded = Load({"--lsiten", ":1"});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(Is(loaded.error(), kCommandLineRefused));
  EXPECT_EQ(out_.str(), "unknown flag: --lsiten\n");
  EXPECT_EQ(err_.str(),
            "unknown flag: --lsiten\n" + ServerUsage("1.18.0", "./qavo-server", ServerOptions(DefaultTLSCertDir())));
}

}  // namespace
}  // namespace qavo
