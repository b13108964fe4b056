/*
 * Exercises OptionalMessage over AgentSpec: filling, replacing and emptying it, then copying and
 * moving it, alone and inside an AgentState. The member definitions are not included here; they
 * come from the explicit instantiation in records.cc, which the test must be linked with.
 */
#include "model/optional_message.h"

#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "model/records.h"
#include "qavoadmin.pb.h"

namespace qavo {
namespace {

using OptionalSpec = OptionalMessage<yorngrpc::AgentSpec>;

yorngrpc::AgentSpec SpecOfHost(const char* host) {
  yorngrpc::AgentSpec spec;
  spec.set_host(host);
  return spec;
}

TEST(OptionalMessageTest, HoldsAMessageOrNothing) {
  OptionalSpec spec;
  EXPECT_FALSE(spec.has_value());
  EXPECT_FALSE(spec);
  spec.emplace().set_port(7);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->port(), 7u);
  spec.emplace();
  EXPECT_EQ(spec->port(), 0u);  // a new, empty message
  spec = std::nullopt;
  EXPECT_FALSE(spec);
  spec = SpecOfHost("h1");
  EXPECT_EQ((*spec).host(), "h1");
  spec.reset();
  EXPECT_FALSE(spec);
}

TEST(OptionalMessageTest, CopiesAreIndependentValues) {
  const OptionalSpec original = SpecOfHost("h1");
  OptionalSpec copy = original;
  copy->set_host("h2");
  EXPECT_EQ(original->host(), "h1");

  OptionalSpec assigned;
  assigned = original;
  assigned->set_host("h3");
  EXPECT_EQ(original->host(), "h1");
  // Assigning an empty value drops only the message that assigned owns; original keeps its own.
  assigned = OptionalSpec();
  EXPECT_FALSE(assigned);
  EXPECT_TRUE(original);

  OptionalSpec moved = std::move(copy);
  EXPECT_EQ(moved->host(), "h2");
}

TEST(OptionalMessageTest, RecordsCopyTheirDefinitions) {
  AgentState agent;
  agent.spec = SpecOfHost("h1");
  // AgentState declares no copy operations, so its implicit copy depends on OptionalMessage
  // copying the message and not sharing it.
  AgentState copy = agent;
  copy.spec->set_host("h2");
  EXPECT_EQ(agent.spec->host(), "h1");
  EXPECT_FALSE(AgentState().spec);
}

}  // namespace
}  // namespace qavo
