// The controller's partition configure sequence, run by hand against the
// fleet over gRPC: attach, staged reset, teardown, gateway-link soft reset,
// gateway and QCU configuration, training, gateway-link bring-up, QCU-link
// training, ready, readiness check and detach. The per-QCU configurations
// and the list of QCU-Links to train are built here the way the controller
// builds them for a DNC segment, independently of the simulator's wiring
// tables, so that tests show that the simulated cabling carries exactly the
// links the controller trains, and so that they can start from a partition
// configured as the controller leaves it.
//
// Thread-safety: a ConfigureSequence is used by one test thread.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "yorn-sim/test_support.h"

namespace qavo::yornsim::sequence {

using QCUStatus = yorngrpc::QCUStatus;

// One QCU of a segment, at its position.
struct SegmentQcu {
  std::string machine;
  // Tells apart the QCUs of one machine only; the same number recurs on other machines, so a QCU
  // is identified by both fields.
  uint32_t hw_id;
};
using Segment = std::vector<SegmentQcu>;

struct LinkEnd {
  SegmentQcu qcu;
  std::string link;
};

// A cable without direction: training treats both ends alike, and x is merely the end handled
// first.
struct Link {
  LinkEnd x;
  LinkEnd y;
};

// DncConfig lists all ten links for each QCU and marks the unused ones disabled rather than
// leaving them out.
inline constexpr std::array<const char*, 10> kLinkIds = {"0B", "0C", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"};

// The configuration the controller gives QCU `idx` of a DNC segment of `n`.
inline yorngrpc::QcuConfig DncConfig(int platform, size_t n, size_t idx, bool several_segments) {
  // `up` and `down` hold the positions at the two ends of the segment, where one set of B and C
  // links has no neighbour to reach. For n = 8 they are {0, 6} and {1, 7}.
  std::set<size_t> up = n == 1 ? std::set<size_t>{0} : n == 2 ? std::set<size_t>{0, 1} : std::set<size_t>{0, n - 2};
  std::set<size_t> down = n == 1 ? std::set<size_t>{0} : n == 2 ? std::set<size_t>{0, 1} : std::set<size_t>{1, n - 1};
  std::set<std::string> enabled;
  // A single QCU has no peer, so all its links stay disabled.
  if (n == 2 || n >= 4) enabled = {"2A", "2B", "2C", "3A", "3B", "3C"};
  if (n >= 4) {
    bool p1 = platform == yorngrpc::PT_QCUM_P1;
    // For n = 8 on P1, positions 1 and 7 go without 0B/0C and positions 0 and 6 without 1B/1C. On
    // other platforms positions 0, 1, 6 and 7 go without 0B/0C, and all have 1B/1C. This matches
    // the links of DncLinks for segments whose size is a multiple of four; change the two
    // together.
    bool with_0bc = p1 ? !down.contains(idx) : !down.contains(idx) && !up.contains(idx);
    bool with_1bc = p1 ? !up.contains(idx) : true;
    if (with_0bc) enabled.insert({"0B", "0C"});
    if (with_1bc) enabled.insert({"1B", "1C"});
  }
  yorngrpc::QcuConfig config;
  // Both ids are the position in the segment, not the hardware id, which the caller fills in.
  config.set_dnc_id(static_cast<uint32_t>(idx));
  config.set_phy_id(static_cast<uint32_t>(idx));
  config.set_num_qcus_in_partition(static_cast<uint32_t>(n));
  config.set_enable_vdm(several_segments);
  for (const char* id : kLinkIds) {
    yorngrpc::QcuLinkConfig& link = *config.add_links();
    link.set_id(id);
    link.set_enabled(enabled.contains(id));
  }
  return config;
}

// The QCU-Links the controller trains for a DNC segment.
inline std::vector<Link> DncLinks(int platform, const Segment& segment) {
  std::vector<Link> links;
  // QCUs are paired by position, 0 with 1, 2 with 3 and so on; a single QCU yields no links.
  size_t pairs = segment.size() / 2;
  bool p1 = platform == yorngrpc::PT_QCUM_P1;
  for (size_t k = 0; k < pairs; ++k) {
    const SegmentQcu& a = segment[2 * k];
    const SegmentQcu& b = segment[2 * k + 1];
    // The links within a pair cross over: each 2x of one QCU meets the 3x of the other, six links
    // in all. A segment of 8 has 4 x 6 of these and 3 x 4 between pairs, 36 together.
    for (auto [x, y] : {std::pair{"2A", "3A"}, {"2B", "3B"}, {"2C", "3C"}, {"3A", "2A"}, {"3B", "2B"}, {"3C", "2C"}}) {
      links.push_back({{a, x}, {b, y}});
    }
    if (k + 1 == pairs) continue;
    // Pair k joins pair k + 1 over the B and C links of this table.
    bool even = k % 2 == 0;
    auto b_and_c = [](bool zero) { return zero ? std::pair{"0B", "0C"} : std::pair{"1B", "1C"}; };
    // On P1 the two sides of a pair use opposite sets: from pair 0, position 0 reaches 2 over
    // 0B/0C and position 1 reaches 3 over 1B/1C. On other platforms both sides use the same set,
    // 1B/1C from pair 0 and 0B/0C from pair 1. The sets swap with each pair, so that a QCU in the
    // middle uses one towards each neighbour.
    auto a_links = b_and_c(p1 ? even : !even);
    auto b_links = b_and_c(!even);
    // These links join the same id at both ends, unlike the crossed ones within a pair.
    for (const char* id : {a_links.first, a_links.second}) links.push_back({{a, id}, {segment[2 * k + 2], id}});
    for (const char* id : {b_links.first, b_links.second}) links.push_back({{b, id}, {segment[2 * k + 3], id}});
  }
  return links;
}

// The order of the names decides the positions: with two machines, position 5 is hardware id 1 of
// the second.
inline Segment MachineQcus(const std::vector<std::string>& machines) {
  Segment segment;
  for (const std::string& machine : machines) {
    for (uint32_t hw = 0; hw < 4; ++hw) segment.push_back({machine, hw});
  }
  return segment;
}

// Runs the configure sequence for a partition of DNC segments.
class ConfigureSequence {
 public:
  ConfigureSequence(Fleet& fleet, int platform, std::vector<Segment> segments)
      : platform_(platform), segments_(std::move(segments)) {
    // The loop reads the member because the parameter has been moved from. A machine that occurs
    // in several segments gets one set of stubs and one list with its ids from all of them.
    for (const Segment& segment : segments_) {
      for (const SegmentQcu& qcu : segment) {
        if (!stubs_.contains(qcu.machine)) {
          machines_.push_back(qcu.machine);
          stubs_.emplace(qcu.machine, AgentTo(fleet, qcu.machine));
        }
        hw_ids_[qcu.machine].push_back(qcu.hw_id);
      }
    }
  }

  // Each step goes to all machines before the next one starts. A failed ASSERT inside a helper
  // returns from that helper only; ASSERT_NO_FATAL_FAILURE is what makes Run stop as well.
  void Run() {
    for (const std::string& machine : machines_) {
      yorngrpc::InfoReply info;
      ASSERT_TRUE(Agent(machine).info->GetInfo(CallContext().get(), {}, &info).ok());
      // The expected links depend on the platform, so a fleet of another kind is turned away
      // before anything is changed.
      ASSERT_EQ(info.platform(), platform_);
    }
    ForEachMachine([&](const std::string& machine) {
      yorngrpc::QcuAttachRequest request;
      for (uint32_t hw : hw_ids_[machine]) request.add_qcu_hw_ids(hw);
      yorngrpc::QcuAttachReply reply;
      return Agent(machine).qcu->Attach(CallContext().get(), request, &reply);
    });
    StagedReset();
    ForEachMachine([&](const std::string& machine) {
      yorngrpc::QcuTeardownRequest request;
      for (uint32_t hw : hw_ids_[machine]) request.add_qcu_hw_ids(hw);
      yorngrpc::QcuTeardownReply reply;
      return Agent(machine).qcu->Teardown(CallContext().get(), request, &reply);
    });
    // Two passes over the machines: the reset is asserted everywhere before it is released
    // anywhere.
    for (auto state : {yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT,
                       yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT}) {
      ForEachMachine([&](const std::string& machine) {
        yorngrpc::GatewayConfigureGwLinkSoftResetRequest request;
        (*request.mutable_state())["L0"] = state;
        (*request.mutable_state())["L1"] = state;
        yorngrpc::GatewayConfigureGwLinkSoftResetReply reply;
        return Agent(machine).gateway->ConfigureGatewayLinkSoftReset(CallContext().get(), request, &reply);
      });
    }
    ConfigureGatewaysAndQcus();
    ForEachMachine([&](const std::string& machine) {
      yorngrpc::QcuTrainingRequest request;
      for (uint32_t hw : hw_ids_[machine]) request.add_qcu_hw_ids(hw);
      yorngrpc::QcuTrainingReply reply;
      return Agent(machine).qcu->Training(CallContext().get(), request, &reply);
    });
    ASSERT_NO_FATAL_FAILURE(BringUpGatewayLinks());
    ASSERT_NO_FATAL_FAILURE(TrainQcuLinks());
    for (const Segment& segment : segments_) {
      // Ready is sent segment by segment, so a machine with QCUs in two segments receives two
      // requests, each naming only the QCUs of that segment.
      std::map<std::string, yorngrpc::QcuReadyRequest> requests;
      for (const SegmentQcu& qcu : segment) requests[qcu.machine].add_qcu_hw_ids(qcu.hw_id);
      for (const auto& [machine, request] : requests) {
        yorngrpc::QcuReadyReply reply;
        grpc::Status status = Agent(machine).qcu->Ready(CallContext().get(), request, &reply);
        ASSERT_TRUE(status.ok()) << machine << ": " << status.error_message();
      }
    }
    // Checked before the detach below, while the QCUs should still report themselves attached.
    ExpectEveryQcu(yorngrpc::CONFIGURE_STATE_READY, QCUStatus::ATTACH_STATE_ATTACHED);
    ForEachMachine([&](const std::string& machine) {
      yorngrpc::QcuDetachRequest request;
      for (uint32_t hw : hw_ids_[machine]) request.add_qcu_hw_ids(hw);
      yorngrpc::QcuDetachReply reply;
      return Agent(machine).qcu->Detach(CallContext().get(), request, &reply);
    });
  }

  // Every QCU of the partition reports these states.
  void ExpectEveryQcu(int config_state, int attach_state) {
    for (const std::string& machine : machines_) {
      yorngrpc::QCUStatusReply reply;
      ASSERT_TRUE(Agent(machine).qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
      // The reply is not filtered by hw_ids_, so the check suits partitions that take whole
      // machines: a QCU outside the partition would be held to the same states.
      for (const yorngrpc::QCUStatus& qcu : reply.qcus()) {
        SCOPED_TRACE(testing::Message() << machine << ":" << qcu.qcu_hw_id());
        EXPECT_EQ(qcu.status().config_state(), config_state);
        EXPECT_EQ(qcu.status().attach_state(), attach_state);
      }
    }
  }

  // Throws std::out_of_range for a machine that is in no segment.
  AgentStubs& Agent(const std::string& machine) { return stubs_.at(machine); }

 private:
  // Calls the machines in order of first appearance and stops at the first failure, so later
  // machines may not have received the step.
  void ForEachMachine(const std::function<grpc::Status(const std::string&)>& call) {
    for (const std::string& machine : machines_) {
      grpc::Status status = call(machine);
      ASSERT_TRUE(status.ok()) << machine << ": " << status.error_message();
    }
  }

  // Sends stage after stage until no machine asks for another. If one machine reports more after
  // stages 0 and 1 and the rest after none, all of them still get stages 0, 1 and 2. The limit of
  // 100 stages ends a reset that never completes, and the check after the loop then fails.
  void StagedReset() {
    bool more = true;
    for (uint32_t stage = 0; more && stage < 100; ++stage) {
      more = false;
      ForEachMachine([&](const std::string& machine) {
        yorngrpc::QcuResetRequest request;
        for (uint32_t hw : hw_ids_[machine]) {
          yorngrpc::QcuResetRequest::QcuResetArgs& args = (*request.mutable_qcus())[hw];
          args.set_qcu_reset(true);
          args.set_soc_reset(true);
          args.set_gsp_reset(true);
          args.set_parity_reset(true);
          args.set_pelkin_reset(true);
          args.set_reset_stage(stage);
        }
        yorngrpc::QcuResetReply reply;
        grpc::Status status = Agent(machine).qcu->Reset(CallContext().get(), request, &reply);
        // Accumulates over the machines; a plain assignment would let the last machine's answer
        // hide an earlier one's.
        more |= reply.has_more_reset_stages();
        return status;
      });
    }
    EXPECT_FALSE(more);
  }

  void ConfigureGatewaysAndQcus() {
    bool several = segments_.size() > 1;
    // Requests are gathered per machine across segments, so that a machine shared by two segments
    // is configured in one call. Positions restart at 0 in each segment.
    std::map<std::string, yorngrpc::QcuConfigureRequest> configs;
    for (const Segment& segment : segments_) {
      for (size_t idx = 0; idx < segment.size(); ++idx) {
        yorngrpc::QcuConfig config = DncConfig(platform_, segment.size(), idx, several);
        config.set_qcu_hw_id(segment[idx].hw_id);
        *configs[segment[idx].machine].add_qcus() = config;
      }
    }
    ForEachMachine([&](const std::string& machine) {
      yorngrpc::GatewayConfigureRequest gateway;
      gateway.mutable_sync()->mutable_sync()->set_mode(yorngrpc::Y2_NSEW);
      gateway.mutable_sync()->mutable_sync()->set_packetized_sync(true);
      // The gateway covers all four QCUs of the machine, whether or not the partition uses them;
      // they are wired to gateway links only when there are several segments to join.
      for (uint32_t hw = 0; hw < 4; ++hw) {
        (*gateway.mutable_pb()->mutable_qcus())[hw].set_wired(
            several ? yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_TRUE
                    : yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_FALSE);
      }
      yorngrpc::GatewayConfigureReply gateway_reply;
      grpc::Status status = Agent(machine).gateway->Configure(CallContext().get(), gateway, &gateway_reply);
      // Returning here lets ForEachMachine report the gateway's failure and keeps the QCUs from
      // being configured after it.
      if (!status.ok()) return status;
      yorngrpc::QcuConfigureReply reply;
      return Agent(machine).qcu->Configure(CallContext().get(), configs[machine], &reply);
    });
  }

  grpc::Status ConfigureGatewayLink(const std::string& machine, const char* link, yorngrpc::GatewayLinkConfig config) {
    yorngrpc::GatewayConfigureGwLinkRequest request;
    (*request.mutable_gw_links())[link] = std::move(config);
    yorngrpc::GatewayConfigureGwLinkReply reply;
    return Agent(machine).gateway->ConfigureGatewayLink(CallContext().get(), request, &reply);
  }

  bool GatewayLinkUp(const std::string& machine, const char* link) {
    yorngrpc::GatewayStatusReply reply;
    EXPECT_TRUE(Agent(machine).gateway->State(CallContext().get(), {}, &reply).ok());
    // The link must be present in the reply, since at() does not tolerate a missing key.
    const yorngrpc::GatewayLinkStatus& status = reply.gw_links().links().at(link);
    // One recorded failure is still accepted; two or more mean the link does not count as up.
    return status.ready() == yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP && status.link_fail_count() < 2;
  }

  // Links agent k of each segment to agent k of the next: L0 to L1, each end
  // naming the other's address as its remote one.
  void BringUpGatewayLinks() {
    // Each link takes two addresses, 1 and 2 for the first, 3 and 4 for the second, so that no two
    // ends in the partition share one.
    uint32_t next_address = 1;
    // A single segment has nothing to join and skips the loop. With three segments, the middle one
    // uses L1 towards the first and L0 towards the last.
    for (size_t s = 0; s + 1 < segments_.size(); ++s) {
      std::vector<std::string> x_agents = AgentsOf(segments_[s]);
      std::vector<std::string> y_agents = AgentsOf(segments_[s + 1]);
      // The next segment needs at least as many agents as this one, because y_agents is indexed
      // with the same k.
      for (size_t k = 0; k < x_agents.size(); ++k) {
        std::pair<std::string, const char*> ends[] = {{x_agents[k], "L0"}, {y_agents[k], "L1"}};
        uint32_t addresses[] = {next_address, next_address + 1};
        next_address += 2;
        // Both ends enter a mode before either moves to the next, and the address settings travel
        // only with the CONFIGURED step.
        for (auto mode : {yorngrpc::GatewayLinkConfig::GWLCM_DISABLED, yorngrpc::GatewayLinkConfig::GWLCM_CONFIGURED,
                          yorngrpc::GatewayLinkConfig::GWLCM_ENABLED}) {
          for (int end = 0; end < 2; ++end) {
            yorngrpc::GatewayLinkConfig config;
            config.set_mode(mode);
            if (mode == yorngrpc::GatewayLinkConfig::GWLCM_CONFIGURED) {
              config.mutable_l2_config()->set_vlan_id(10);
              config.mutable_l2_config()->set_local_mac_upper(0x02aa);
              config.mutable_l2_config()->set_local_mac_lower(addresses[end]);
              config.mutable_l2_config()->set_remote_mac_upper(0x02aa);
              // 1 - end picks the other end's address: on the first link, end 0 has local 1 and
              // remote 2, and end 1 the reverse.
              config.mutable_l2_config()->set_remote_mac_lower(addresses[1 - end]);
              config.set_fec(yorngrpc::GatewayLinkConfig::GWL_FEC_ENABLED);
            }
            ASSERT_TRUE(ConfigureGatewayLink(ends[end].first, ends[end].second, config).ok());
          }
        }
        // Checked only after both ends are enabled.
        EXPECT_TRUE(GatewayLinkUp(ends[0].first, ends[0].second));
        EXPECT_TRUE(GatewayLinkUp(ends[1].first, ends[1].second));
      }
    }
  }

  QCUStatus::QCULinkStatus LinkStatus(const LinkEnd& end) {
    yorngrpc::QCUStatusReply reply;
    EXPECT_TRUE(Agent(end.qcu.machine).qcu->GetQCUStatus(CallContext().get(), {}, &reply).ok());
    for (const yorngrpc::QCUStatus& qcu : reply.qcus()) {
      if (qcu.qcu_hw_id() != end.qcu.hw_id) continue;
      for (const QCUStatus::QCULinkStatus& link : qcu.links()) {
        if (link.id() == end.link) return link;
      }
    }
    // A missing link is recorded as a failure and an empty status returned, so the caller's checks
    // still run; the message says which end was missing.
    ADD_FAILURE() << "no status for " << end.qcu.machine << ":" << end.qcu.hw_id << ":" << end.link;
    return {};
  }

  // One pass of the controller's training: every link is ready and in
  // training, and is finalised at both ends.
  void TrainQcuLinks() {
    for (const Segment& segment : segments_) {
      for (const Link& link : DncLinks(platform_, segment)) {
        SCOPED_TRACE(testing::Message() << link.x.qcu.machine << ":" << link.x.qcu.hw_id << ":" << link.x.link << " -- "
                                        << link.y.qcu.machine << ":" << link.y.qcu.hw_id << ":" << link.y.link);
        // Both ends are read before either is finalised, so that the training state is seen
        // untouched by the requests below.
        for (const LinkEnd* end : {&link.x, &link.y}) {
          QCUStatus::QCULinkStatus status = LinkStatus(*end);
          EXPECT_EQ(status.lanes(), 8U);
          EXPECT_EQ(status.speed(), QCUStatus::LINK_SPEED_GEN4);
          EXPECT_EQ(status.state(), QCUStatus::LINK_STATE_TRAINING);
        }
        for (const LinkEnd* end : {&link.x, &link.y}) {
          yorngrpc::QcuLinkTrainingFinaliseRequest request;
          request.set_qcu_hw_id(end->qcu.hw_id);
          request.add_link_ids(end->link);
          yorngrpc::QcuLinkTrainingFinaliseReply reply;
          grpc::Status status = Agent(end->qcu.machine).qcu->LinkTrainingFinalise(CallContext().get(), request, &reply);
          ASSERT_TRUE(status.ok()) << status.error_message();
        }
        // Read anew after the second finalise request, since the statuses fetched above are copies
        // from before.
        EXPECT_EQ(LinkStatus(link.x).state(), QCUStatus::LINK_STATE_READY);
        EXPECT_EQ(LinkStatus(link.y).state(), QCUStatus::LINK_STATE_READY);
      }
    }
  }

  static std::vector<std::string> AgentsOf(const Segment& segment) {
    std::vector<std::string> agents;
    for (const SegmentQcu& qcu : segment) {
      // Keeps the order of first appearance, which a sorted set would lose: the index in this list
      // decides which agents BringUpGatewayLinks joins.
      if (std::find(agents.begin(), agents.end(), qcu.machine) == agents.end()) agents.push_back(qcu.machine);
    }
    return agents;
  }

  int platform_;
  std::vector<Segment> segments_;
  // Each machine once, in order of first appearance; the same names are the keys of the two maps
  // below.
  std::vector<std::string> machines_;
  // The partition's QCUs on each machine, which the attach, reset, teardown, training and detach
  // requests name.
  std::map<std::string, std::vector<uint32_t>> hw_ids_;
  std::map<std::string, AgentStubs> stubs_;
};

}  // namespace qavo::yornsim::sequence
