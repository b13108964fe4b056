/*
 * Checks when ports and links count as ready and how they read in texts and labels. The accepted
 * speed comes from an environment variable shared by the whole process, so each test that sets it
 * also removes it, either by hand or through the AcceptedSpeed guard. The helpers build statuses
 * and ports with defaults that keep the cases short.
 */
#include "fabric/links/qcu_link_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qavo::fabric {
namespace {

using Status = yorngrpc::QCUStatus;

constexpr const char* kAcceptedSpeedVariable = "OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG";

// Sets the accepted-speed variable for one test and removes it afterwards.
class AcceptedSpeed {
 public:
  // The last argument makes setenv replace a value that is already there.
  explicit AcceptedSpeed(const char* value) { setenv(kAcceptedSpeedVariable, value, 1); }
  ~AcceptedSpeed() { unsetenv(kAcceptedSpeedVariable); }
};

AgentDetails QcuLinkAgentDetails(std::string id, Platform platform = Platform::QCUMP2) {
  return AgentDetails::New(AgentID(std::move(id)), platform, {}, "").details;
}

// The default state is training, not ready, so a readiness check that passes with it also shows
// that the state plays no part.
Status::QCULinkStatus LinkStatus(Status::QCULinkSpeed speed, std::uint32_t lanes,
                                 Status::QCULinkState state = Status::LINK_STATE_TRAINING) {
  Status::QCULinkStatus status;
  status.set_speed(speed);
  status.set_lanes(lanes);
  status.set_state(state);
  return status;
}

// The defaults, QCU 0 and link 2A on QCUMP2, give an end that stays inside the machine.
QcuPortResult PortResultOf(Status::QCULinkStatus status, std::uint32_t hw_id = 0, std::string link = "2A") {
  return {QcuLinkPort{QcuLinkAgentDetails("a1"), hw_id, std::move(link)}, std::move(status)};
}

TEST(QcuLinkResultTest, APortIsReadyOnEightLanesAtTheAcceptedSpeed) {
  // The variable may be inherited from the shell that runs the test, and the first cases rely on
  // its absence.
  unsetenv(kAcceptedSpeedVariable);
  // Unknown names such as "gen5" leave the limit at GEN4, so GEN3 fails there. The casts to 5 and
  // 1000 lie above GEN4 and test the upper bound, also with the limit lowered to gen1.
  const struct {
    const char* accepted;  // null: variable not set
    Status::QCULinkSpeed speed;
    std::uint32_t lanes;
    bool ready;
  } cases[] = {
      {nullptr, Status::LINK_SPEED_GEN4, 8, true},
      {nullptr, Status::LINK_SPEED_GEN3, 8, false},
      {nullptr, Status::LINK_SPEED_GEN4, 4, false},
      {nullptr, Status::LINK_SPEED_GEN4, 16, false},
      {"gen3", Status::LINK_SPEED_GEN3, 8, true},
      {"GEN3", Status::LINK_SPEED_GEN3, 8, true},
      {"Gen2", Status::LINK_SPEED_GEN3, 8, true},
      {"gen1", Status::LINK_SPEED_GEN3, 8, true},
      {"gen2", Status::LINK_SPEED_GEN1, 8, false},
      {"gen5", Status::LINK_SPEED_GEN3, 8, false},
      {"", Status::LINK_SPEED_GEN3, 8, false},
      {"gen1", Status::LINK_SPEED_DOWN, 8, false},
      {nullptr, static_cast<Status::QCULinkSpeed>(5), 8, false},
      {nullptr, static_cast<Status::QCULinkSpeed>(1000), 8, false},
      {"gen1", static_cast<Status::QCULinkSpeed>(5), 8, false},
      {nullptr, static_cast<Status::QCULinkSpeed>(5), 4, false},
  };
  for (const auto& c : cases) {
    if (c.accepted != nullptr) setenv(kAcceptedSpeedVariable, c.accepted, 1);
    EXPECT_EQ(PortResultOf(LinkStatus(c.speed, c.lanes)).Ready(), c.ready)
        << (c.accepted ? c.accepted : "(unset)") << " speed " << c.speed << " lanes " << c.lanes;
    // Each case clears the variable, or a later null case would run with the limit of the one
    // before it.
    unsetenv(kAcceptedSpeedVariable);
  }
}

TEST(QcuLinkResultTest, ReadinessIgnoresTheStateAndALinkNeedsBothEnds) {
  // The guard lives until the end of the test, so both links below are judged against GEN4.
  const AcceptedSpeed gen4("gen4");
  const QcuLinkResult training{PortResultOf(LinkStatus(Status::LINK_SPEED_GEN4, 8)),
                               PortResultOf(LinkStatus(Status::LINK_SPEED_GEN4, 8))};
  EXPECT_TRUE(training.Ready());
  EXPECT_TRUE(training.IsState(Status::LINK_STATE_TRAINING));
  EXPECT_FALSE(training.IsState(Status::LINK_STATE_READY));

  // Both ends report the ready state, but the second has only 2 lanes. IsState therefore holds
  // while Ready does not.
  const QcuLinkResult half{PortResultOf(LinkStatus(Status::LINK_SPEED_GEN4, 8, Status::LINK_STATE_READY)),
                           PortResultOf(LinkStatus(Status::LINK_SPEED_GEN4, 2, Status::LINK_STATE_READY))};
  EXPECT_FALSE(half.Ready());
  EXPECT_TRUE(half.IsState(Status::LINK_STATE_READY));
}

TEST(QcuLinkResultTest, PortDescriptions) {
  const struct {
    Status::QCULinkStatus status;
    std::string_view description;
  } cases[] = {
      {LinkStatus(Status::LINK_SPEED_GEN4, 8, Status::LINK_STATE_DISABLED), "disabled"},
      {LinkStatus(Status::LINK_SPEED_DOWN, 8, Status::LINK_STATE_TRAINING), "down"},
      {LinkStatus(Status::LINK_SPEED_GEN4, 8, Status::LINK_STATE_READY), "ready g4x8"},
      {LinkStatus(Status::LINK_SPEED_GEN3, 4, Status::LINK_STATE_TRAINING), "pending g3x4"},
      {Status::QCULinkStatus(), "down"},
  };
  // The first two cases show precedence: disabled wins over a good speed, and down wins over 8
  // lanes. The default status in the last case also reads as down.
  for (const auto& c : cases) EXPECT_EQ(PortResultOf(c.status).DescribeStatus(), c.description);
}

TEST(QcuLinkResultTest, PortTextsByWhereTheLinkLeads) {
  const Status::QCULinkStatus ready = LinkStatus(Status::LINK_SPEED_GEN4, 8, Status::LINK_STATE_READY);
  // On qcum-p2, link 0B of QCU 0 leaves through chassis port 3; 2A stays
  // inside; hardware id 4 is in no table.
  EXPECT_EQ(PortResultOf(ready, 0, "0B").String(), "#a1:3 [ready g4x8]");
  EXPECT_EQ(PortResultOf(ready, 0, "2A").String(), "[a1:0]:2A [ready g4x8]");
  // The error takes the place of the whole status text, so "ready g4x8" does not appear although
  // the port reports it.
  EXPECT_EQ(PortResultOf(ready, 4, "0B").String(), "[a1:4]:0B [invalid hwid: 4]");
  // QCUMP1 uses the other table, where row 2 maps 1B to chassis port 8. On QCUMP2 the same link
  // would stay inside.
  const QcuPortResult p1{QcuLinkPort{QcuLinkAgentDetails("b", Platform::QCUMP1), 2, "1B"}, ready};
  EXPECT_EQ(p1.String(), "#b:8 [ready g4x8]");
}

TEST(QcuLinkResultTest, LinksFromStatusesWithTextAndLabel) {
  const QcuLinkConnection link{QcuLinkPort{QcuLinkAgentDetails("b2"), 1, "2A"},
                               QcuLinkPort{QcuLinkAgentDetails("a9"), 3, "0B"}};
  PortLinkStatuses statuses;
  // Only the X end gets a status. The key is written out by hand, so the test also pins the format
  // of the hash.
  statuses["b2:1:2A"] = LinkStatus(Status::LINK_SPEED_GEN4, 8, Status::LINK_STATE_READY);

  const QcuLinkResult result = NewQcuLinkResult(statuses, link);
  EXPECT_EQ(result.x.status.lanes(), 8u);
  EXPECT_EQ(result.y.status.speed(), Status::LINK_SPEED_DOWN);  // missing reads as down
  // This holds whatever speed is accepted, because the missing Y end is down.
  EXPECT_FALSE(result.Ready());
  // The Y end is external: row 3 of the QCUMP2 table maps 0B to chassis port 5.
  EXPECT_EQ(result.String(), "[b2:1]:2A [ready g4x8] -- #a9:5 [down]");
  EXPECT_EQ(result.Label(), "a9:3:0B - b2:1:2A");

  // Swapping the ends must leave the label unchanged, or one cable would be counted under two
  // labels.
  const QcuLinkResult mirrored = NewQcuLinkResult(statuses, QcuLinkConnection{link.y, link.x});
  EXPECT_EQ(mirrored.Label(), result.Label());
}

}  // namespace
}  // namespace qavo::fabric
