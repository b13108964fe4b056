/*
 * Runs the factory against a simulated fleet at version 3.1.0 and checks that the endpoint's id,
 * address, server version and version switch all reach the agent it makes.
 */
#include "agent/grpc_agent_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/call_queue.h"
#include "testing/mocks/recording_logger_testing.h"
#include "yorn-sim/test_support.h"

namespace qavo {
namespace {

using testing::EndsWith;

TEST(GrpcAgentFactoryTest, MakesAnUndialledAgentForTheEndpoint) {
  yornsim::GeneratorOptions generator;
  generator.version = "3.1.0";
  const auto fleet = yornsim::StartFleet(yornsim::GenerateFleet(generator));
  ASSERT_NE(fleet, nullptr);
  test::RecordingLogger log;
  // Declared before the factory and the agents, so it is destroyed after them.
  CallQueue calls;
  const AgentFactory factory = GrpcAgentFactory(log.logger(), nullptr, calls);

  // The agent stays at 3.1.0, so a 4.0.0 server is refused until the check is ignored.
  const struct {
    std::string server_version;
    bool ignore_version;
    bool answers;
  } cases[] = {{"3.1.0", false, true}, {"4.0.0", false, false}, {"4.0.0", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_version + (c.ignore_version ? " ignored" : ""));
    auto agent = factory({AgentID("a1"), fleet->Address("d0-m0").value(), c.server_version, c.ignore_version});
    ASSERT_TRUE(agent.has_value());
    EXPECT_EQ((*agent)->ID(), AgentID("a1"));
    EXPECT_EQ((*agent)->Details().details.Address(), fleet->Address("d0-m0").value());
    // Shows that the factory leaves dialling to its caller.
    EXPECT_THAT((*agent)->GetInfo(Context::Background()).error().message(), EndsWith("agent is not connected)"));
    ASSERT_TRUE((*agent)->Dial().has_value());
    EXPECT_EQ((*agent)->GetInfo(Context::Background()).has_value(), c.answers);
    ASSERT_TRUE((*agent)->Close().has_value());
  }
}

}  // namespace
}  // namespace qavo
