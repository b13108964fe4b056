/*
 * Checks the power-profile rules from the single agent up to the set: which profile suits which
 * platform, which pairs go together, and how a set is compared with its first agent. Agents are
 * built in memory from information replies, so no connection is involved. Error and warning texts
 * are compared word for word, which ties these tests to the wording in platform_errors as well as
 * to the decisions in agent_info.
 */
#include "agent/agent_info.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/platform_errors.h"
#include "model/error_kinds.h"

namespace qavo::agent {
namespace {

constexpr int kP1 = yorngrpc::PT_QCUM_P1;
constexpr int kP2 = yorngrpc::PT_QCUM_P2;
constexpr int kP2W = yorngrpc::PT_QCUM_P2W;
// A platform number without a case of its own in the checks, so it takes their fallback: valid
// with any profile, yet paired with nothing.
constexpr int kUndeclared = 9;

// An agent whose reply reports `platform` and, when given, `profile`.
Info AgentInfo(std::string id, int platform, std::optional<std::string> profile = std::nullopt) {
  yorngrpc::InfoReply reply;
  reply.set_platform(static_cast<yorngrpc::Platform>(platform));
  // The attribute is left out altogether when no profile is given, so that a missing attribute and
  // an empty one can be tested apart.
  if (profile) (*reply.mutable_platform_attributes())[std::string(kPowerProfileAttribute)] = *profile;
  return Info{AgentID(std::move(id)), std::move(reply)};
}

// What a check should give: a warning text, or an error text of a kind.
struct Expected {
  std::string warning = {};
  std::string error = {};
  const ErrorKind* kind = nullptr;
};

// An empty `error` means that the check must pass, and the warning is then compared exactly; a
// default Expected therefore demands a pass with an empty warning. A failed ASSERT leaves only
// this function, so a caller's loop goes on with its next case.
void ExpectOutcome(const Result<Warning>& got, const Expected& want) {
  if (want.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->String(), want.warning);
    return;
  }
  ASSERT_FALSE(got.has_value()) << "passed with warning " << got->String();
  EXPECT_EQ(got.error().message(), want.error);
  if (want.kind != nullptr) {
    EXPECT_TRUE(Is(got.error(), *want.kind));
  } else {
    EXPECT_EQ(got.error().kind(), nullptr);
    EXPECT_EQ(got.error().cause(), nullptr);
  }
}

TEST(PowerProfileTest, ProfileMustSuitThePlatform) {
  // Covers the missing, the empty and the wrongly cased profile besides the accepted ones. On
  // qcum-p1 missing and empty both pass, while "Default" fails on qcum-p2 because case counts.
  const struct {
    int platform;
    std::optional<std::string> profile;
    bool valid;
  } cases[] = {
      {yorngrpc::PT_UNDEFINED, std::nullopt, false},
      {yorngrpc::PT_UNSUPPORTED, "default", false},
      {kP1, std::nullopt, true},
      {kP1, "", true},
      {kP1, "default", false},
      {kP2, "default", true},
      {kP2, "Default", false},
      {kP2, std::nullopt, false},
      {kP2W, "turbo", true},
      {kP2W, "compatible", true},
      {kP2W, "default", false},
      {kP2W, std::nullopt, false},
      {kUndeclared, "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform << " profile " << c.profile.value_or("<none>"));
    const Result<void> valid = AgentInfo("a1", c.platform, c.profile).IsValid();
    // A mismatch ends the whole test here, because the lines below read error(), which exists only
    // after a refusal.
    ASSERT_EQ(valid.has_value(), c.valid);
    if (!c.valid) {
      // A missing profile is quoted as an empty text, hence value_or(""): qcum-p2 without one
      // gives the message: Agent "a1" with power profile "" is not supported.
      EXPECT_EQ(valid.error().message(),
                "Agent \"a1\" with power profile \"" + c.profile.value_or("") + "\" is not supported");
      EXPECT_TRUE(Is(valid.error(), ErrNotSupported));
    }
  }
  // Without a reply the platform reads as PT_UNDEFINED, which is refused whatever the profile.
  const Info unasked{AgentID("a1"), std::nullopt};
  ASSERT_FALSE(unasked.IsValid().has_value());
  EXPECT_EQ(unasked.IsValid().error().message(), "Agent \"a1\" with power profile \"\" is not supported");
}

TEST(PowerProfileTest, PairsByPlatformAndProfile) {
  // Mixed pairs appear in both directions, since the error text names the asked agent first and
  // the code has a separate branch for each order of qcum-p2 and qcum-p2.2. Platform errors quote
  // platforms, profile errors quote profiles, so the expected text also shows which branch refused
  // the pair.
  const struct {
    Info asked;
    Info other;
    Expected expected;
  } cases[] = {
      {AgentInfo("a1", kP1), AgentInfo("a2", kP1), {}},
      {AgentInfo("a1", kP2, "default"), AgentInfo("a2", kP2, "default"), {}},
      {AgentInfo("a1", kP2, "default"), AgentInfo("a2", kP2W, "compatible"), {}},
      {AgentInfo("a1", kP2W, "compatible"), AgentInfo("a2", kP2, "default"), {}},
      {AgentInfo("a1", kP2W, "turbo"), AgentInfo("a2", kP2W, "turbo"), {}},
      {AgentInfo("a1", kP2W, "compatible"),
       AgentInfo("a2", kP2W, "compatible"),
       {.warning = R"(agent "a1" with power profile "compatible" can be set to "turbo")"}},
      {AgentInfo("a1", kP2, "default"),
       AgentInfo("a2", kP2W, "turbo"),
       {.error =
            R"(Agent "a1" with power profile "default" is incompatible with agent "a2" with power profile "turbo")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a1", kP2W, "turbo"),
       AgentInfo("a2", kP2, "default"),
       {.error =
            R"(Agent "a1" with power profile "turbo" is incompatible with agent "a2" with power profile "default")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a3", kP2W, "turbo"),
       AgentInfo("a1", kP2W, "compatible"),
       {.error =
            R"(Agent "a3" with power profile "turbo" is incompatible with agent "a1" with power profile "compatible")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a1", kP2W, "compatible"),
       AgentInfo("a3", kP2W, "turbo"),
       {.error =
            R"(Agent "a1" with power profile "compatible" is incompatible with agent "a3" with power profile "turbo")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a1", kP1),
       AgentInfo("a2", kP2, "default"),
       {.error = R"(Agent "a1" with platform "qcum-p1" is incompatible with agent "a2" with platform "qcum-p2")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a2", kP2, "default"),
       AgentInfo("a1", kP1),
       {.error = R"(Agent "a2" with platform "qcum-p2" is incompatible with agent "a1" with platform "qcum-p1")",
        .kind = &ErrIncompatible}},
      {AgentInfo("a1", kP1),
       AgentInfo("a2", kP2W, "turbo"),
       {.error = R"(Agent "a1" with platform "qcum-p1" is incompatible with agent "a2" with platform "qcum-p2.2")",
        .kind = &ErrIncompatible}},
      // An undeclared platform is valid but pairs with nothing, not even itself.
      {AgentInfo("a1", kUndeclared, "x"),
       AgentInfo("a2", kP1),
       {.error = R"(Agent "a1" is incompatible with agent "a2")", .kind = &ErrIncompatible}},
      {AgentInfo("a1", kUndeclared),
       AgentInfo("a2", kUndeclared),
       {.error = R"(Agent "a1" is incompatible with agent "a2")", .kind = &ErrIncompatible}},
      // Each agent must be valid first, the asked one before the other.
      {AgentInfo("a1", kP1, "default"),
       AgentInfo("a2", kP2, "Default"),
       {.error = R"(Agent "a1" with power profile "default" is not supported)", .kind = &ErrNotSupported}},
      {AgentInfo("a1", kP1),
       AgentInfo("a2", kP2, "Default"),
       {.error = R"(Agent "a2" with power profile "Default" is not supported)", .kind = &ErrNotSupported}},
      {AgentInfo(" \t", kP1, "x"),
       AgentInfo("a2", kP1),
       {.error = R"(Platform with power profile "x" is not supported)", .kind = &ErrNotSupported}},
      // A blank id leaves both agents out of the text.
      {AgentInfo(" ", kP1),
       AgentInfo("a2", kP2, "default"),
       {.error = "One of the platforms is incompatible", .kind = &ErrIncompatible}},
      {AgentInfo("a1", kP2W, "turbo"),
       AgentInfo("", kP2W, "compatible"),
       {.error = "One of the platforms is incompatible", .kind = &ErrIncompatible}},
  };
  for (const auto& c : cases) {
    // Many cases share the ids a1 and a2, so the trace adds platform and profile to tell them
    // apart.
    SCOPED_TRACE(testing::Message() << c.asked.agentID.String() << "/" << c.asked.PlatformNumber() << "/"
                                    << c.asked.PowerProfile() << " with " << c.other.agentID.String() << "/"
                                    << c.other.PlatformNumber() << "/" << c.other.PowerProfile());
    ExpectOutcome(c.asked.HaveCompatiblePowerProfile(c.other), c.expected);
  }
}

TEST(PowerProfileTest, ProfileErrorsNameTheAgentsThatHaveOne) {
  const Info p1_a1 = AgentInfo("a1", kP1);
  const Info p1_a2 = AgentInfo("a2", kP1);
  const Info p2_a2 = AgentInfo("a2", kP2, "default");

  // Called directly, because the pair check cannot produce this input: it builds this error only
  // for qcum-p2 and qcum-p2.2 agents, whose profiles validity has shown to be non-empty.
  const Error both_empty = NewPlatformIncompatiblePowerProfileError(p1_a1, p1_a2);
  EXPECT_EQ(both_empty.message(), R"(Agent "a1" and agent "a2" has both no power profiles)");
  EXPECT_EQ(both_empty.kind(), nullptr);
  EXPECT_EQ(both_empty.cause(), nullptr);

  // The agent that has a profile is named first, whichever argument it was. This call passes a1
  // first and the one below passes a2 first, yet both give the same text.
  const Error source_empty = NewPlatformIncompatiblePowerProfileError(p1_a1, p2_a2);
  EXPECT_EQ(source_empty.message(),
            R"(Agent "a2" with power profile "default" is incompatible with agent "a1" with no power profile)");
  EXPECT_TRUE(Is(source_empty, ErrIncompatible));

  EXPECT_EQ(NewPlatformIncompatiblePowerProfileError(p2_a2, p1_a1).message(),
            R"(Agent "a2" with power profile "default" is incompatible with agent "a1" with no power profile)");

  // %q escapes what it quotes.
  EXPECT_EQ(NewPlatformUnsupportedPowerProfileError(AgentInfo("a\"1", kP2, "x\ny")).message(),
            R"(Agent "a\"1" with power profile "x\ny" is not supported)");
}

TEST(PowerProfileTest, PlatformNames) {
  // An agent without a reply is named like one that reports PT_UNSUPPORTED.
  EXPECT_EQ(GetPlatformName(Info{AgentID("a1"), std::nullopt}), "unsupported");
  EXPECT_EQ(GetPlatformName(AgentInfo("a1", yorngrpc::PT_UNSUPPORTED)), "unsupported");
  EXPECT_EQ(GetPlatformName(AgentInfo("a1", kP2W)), "qcum-p2.2");
  // An undeclared number has no name, which fits the pair errors above for number 9: they quote
  // the ids and leave the platforms out.
  EXPECT_EQ(GetPlatformName(AgentInfo("a1", kUndeclared)), "");
}

TEST(PowerProfileSetTest, EmptySetHasNoAgents) {
  // The failure is set before any comparison, so no warning is collected.
  const PowerProfileCheck check = HaveCompatiblePowerProfiles({});
  EXPECT_TRUE(check.warnings.Empty());
  ASSERT_FALSE(check.compatible.has_value());
  EXPECT_EQ(check.compatible.error().message(), "Cluster has no agents");
}

TEST(PowerProfileSetTest, OneAgentPassesUnchecked) {
  // Profile "x" does not suit qcum-p1, and IsValid would refuse it. The set still passes, because
  // an agent is validated only as part of a pair and a lone reference has no partner.
  const PowerProfileCheck check =
      HaveCompatiblePowerProfiles(NewInfos({{AgentID("a1"), AgentInfo("a1", kP1, "x").infoReply.value()}}));
  EXPECT_TRUE(check.compatible.has_value());
  EXPECT_TRUE(check.warnings.Empty());
}

TEST(PowerProfileSetTest, WarnsOncePerAgentBesideTheReference) {
  const PowerProfileCheck plain =
      HaveCompatiblePowerProfiles({{AgentID("a1"), AgentInfo("a1", kP1)}, {AgentID("a2"), AgentInfo("a2", kP1)}});
  ASSERT_TRUE(plain.compatible.has_value());
  // A silent pass still appends its empty text, so two agents give a list holding one empty
  // warning, not an empty list.
  EXPECT_EQ(plain.warnings, Warnings::New({""}));

  // Three agents make two comparisons, a2 with a1 and a3 with a1; a2 and a3 are not compared with
  // each other.
  const PowerProfileCheck compatible =
      HaveCompatiblePowerProfiles({{AgentID("a1"), AgentInfo("a1", kP2W, "compatible")},
                                   {AgentID("a2"), AgentInfo("a2", kP2W, "compatible")},
                                   {AgentID("a3"), AgentInfo("a3", kP2W, "compatible")}});
  ASSERT_TRUE(compatible.compatible.has_value());
  // The reference, a1, is not named: each warning names the agent compared
  // with it.
  EXPECT_EQ(compatible.warnings,
            Warnings::New({R"(agent "a2" with power profile "compatible" can be set to "turbo")",
                           R"(agent "a3" with power profile "compatible" can be set to "turbo")"}));
}

TEST(PowerProfileSetTest, StopsAtTheFirstIncompatibleAgent) {
  // a2 passes and leaves an empty warning, a3 fails on its platform, and a4, which would pass, is
  // not reached. A second entry in the warnings would mean that the loop ran on after the failure.
  const PowerProfileCheck check = HaveCompatiblePowerProfiles({{AgentID("a1"), AgentInfo("a1", kP1)},
                                                               {AgentID("a2"), AgentInfo("a2", kP1)},
                                                               {AgentID("a3"), AgentInfo("a3", kP2, "default")},
                                                               {AgentID("a4"), AgentInfo("a4", kP1)}});
  ASSERT_FALSE(check.compatible.has_value());
  EXPECT_EQ(check.compatible.error().message(),
            R"(Agent "a3" with platform "qcum-p2" is incompatible with agent "a1" with platform "qcum-p1")");
  // The warning from a2 survives the failure of a3.
  EXPECT_EQ(check.warnings, Warnings::New({""}));
}

TEST(InfosTest, FilterByIDsKeepsThePresentOnes) {
  // Empty replies are enough here, since building and filtering go by id and do not read the
  // reply.
  const Infos infos = NewInfos({{AgentID("a1"), yorngrpc::InfoReply()}, {AgentID("a2"), yorngrpc::InfoReply()}});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos.at(AgentID("a1")).agentID, AgentID("a1"));

  // An unknown id is dropped without an error, so a caller that needs all its ids must compare the
  // sizes itself.
  const Infos filtered = FilterByIDs(infos, {AgentID("a2"), AgentID("missing")});
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_TRUE(filtered.contains(AgentID("a2")));
  // Filtering copies entries; the source set keeps both agents.
  EXPECT_EQ(infos.size(), 2u);

  // No ids select no agents, not all of them, and the set check then fails instead of passing for
  // want of anything to compare.
  const Infos none = FilterByIDs(infos, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(HaveCompatiblePowerProfiles(none).compatible.error().message(), "Cluster has no agents");
}

}  // namespace
}  // namespace qavo::agent
