// The service-discovery file as the service object writes it from the
// stored agents: at its creation and when asked again after a change.
#include "server/monitoring/prometheus_sd_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "server/server.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using test::FileMode;

// Takes two ports: `port` is the agent's own, `exporter_port` the one that must show up in the
// target.
AgentState AgentWithExporter(std::string host, std::uint32_t port, std::uint32_t exporter_port, std::string path) {
  AgentState agent = test::Agent(std::move(host), port);
  agent.spec->mutable_exporter()->set_port(exporter_port);
  agent.spec->mutable_exporter()->set_metrics_path(std::move(path));
  return agent;
}

// Gives each test a fresh store and a path for the file in the same temporary folder. Servers made
// here write to the path a test passes, so a test can also ask for none or for one that cannot be
// opened.
class PrometheusSDFileTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Built here and not with the member, as it needs the store that the base set-up prepares; the
    // null exporter turns metrics off.
    metrics_.emplace(nullptr, store(), log_.logger());
  }

  Result<std::unique_ptr<Server>> NewServerWritingTo(std::string path) {
    ServerInputs inputs = fakes_.Inputs(store(), *metrics_, log_.logger());
    inputs.prometheus_sd_config_file = std::move(path);
    return NewServer(std::move(inputs));
  }

  // Inserts a2 before a1, so the order of insertion differs from the order expected in the file.
  void InsertAgents() {
    ASSERT_TRUE(
        store().InsertAgent(AgentID("a2"), AgentWithExporter("qcum-2.fabric.example", 50051, 9100, "/custom/path")));
    ASSERT_TRUE(store().InsertAgent(AgentID("a1"), AgentWithExporter("10.0.0.5", 50051, 2112, "/metrics")));
    // No exporter settings: where agents serve by default. The host is
    // used as stored.
    ASSERT_TRUE(store().InsertAgent(AgentID("b<&>"), test::Agent("::1", 50052)));
  }

  const std::string sd_path_ = folder_ / "targets.json";
  std::optional<ServerMetrics> metrics_;  // off
  test::ServerFakes fakes_;
};

TEST_F(PrometheusSDFileTest, TheServerWritesOneEntryPerStoredAgentWhenItIsMade) {
  InsertAgents();
  // With this mask, open alone would create the file as 0600 (0644 without the bits of 077), so
  // the mode check below depends on the explicit chmod. The old mask is put back before the first
  // assertion, as a failing one leaves the test at once.
  const mode_t umask = ::umask(077);
  const auto server = NewServerWritingTo(sd_path_);
  ::umask(umask);
  ASSERT_TRUE(server) << server.error().message();

  EXPECT_EQ(test::ReadFile(sd_path_),
            "[\n"
            "  {\n"
            "    \"targets\": [\n"
            "      \"10.0.0.5:2112/metrics\"\n"
            "    ],\n"
            "    \"labels\": {\n"
            "      \"agent_id\": \"a1\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"targets\": [\n"
            "      \"qcum-2.fabric.example:9100/custom/path\"\n"
            "    ],\n"
            "    \"labels\": {\n"
            "      \"agent_id\": \"a2\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"targets\": [\n"
            "      \"::1:2112/metrics\"\n"
            "    ],\n"
            "    \"labels\": {\n"
            "      \"agent_id\": \"b\\u003c\\u0026\\u003e\"\n"
            "    }\n"
            "  }\n"
            "]");
  EXPECT_EQ(FileMode(sd_path_), 0644u);
}

TEST_F(PrometheusSDFileTest, EachWriteRebuildsTheWholeFileFromTheStore) {
  // The old content is longer than the new, so any of it left over would show after "[]". The mode
  // 0600 matters too: open applies its mode only to a file it creates, so an existing one needs
  // the chmod to become 0644.
  test::WriteFile(sd_path_, std::string(4096, 'x'));
  ASSERT_EQ(::chmod(sd_path_.c_str(), 0600), 0);
  const auto server = NewServerWritingTo(sd_path_);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(test::ReadFile(sd_path_), "[]");
  EXPECT_EQ(FileMode(sd_path_), 0644u);

  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), AgentWithExporter("10.0.0.5", 50051, 2112, "/metrics")));
  // The agent was put straight into the store, past the server's handlers, so the rewrite has to
  // be asked for.
  ASSERT_TRUE((*server)->WritePrometheusSDConfigFile());
  EXPECT_EQ(test::ReadFile(sd_path_),
            "[\n  {\n    \"targets\": [\n      \"10.0.0.5:2112/metrics\"\n    ],\n    \"labels\": {\n"
            "      \"agent_id\": \"a1\"\n    }\n  }\n]");

  // Removing the last agent must bring back the empty list, not leave the old entry.
  ASSERT_TRUE(store().DeleteAgent(AgentID("a1")));
  ASSERT_TRUE((*server)->WritePrometheusSDConfigFile());
  EXPECT_EQ(test::ReadFile(sd_path_), "[]");
}

TEST_F(PrometheusSDFileTest, WithoutAPathNoFileIsWritten) {
  InsertAgents();
  const auto server = NewServerWritingTo("");
  ASSERT_TRUE(server) << server.error().message();
  // An empty path makes the write succeed without doing anything; the state file stays alone in
  // the folder.
  EXPECT_TRUE((*server)->WritePrometheusSDConfigFile());
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"qavo-server.json"});
}

TEST_F(PrometheusSDFileTest, AFileThatCannotBeWrittenFailsTheServer) {
  // The parent folder is missing and is not created on the way, so opening fails and the error
  // stops the server from being made.
  const std::string path = folder_ / "missing/targets.json";
  const auto server = NewServerWritingTo(path);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace qavo
