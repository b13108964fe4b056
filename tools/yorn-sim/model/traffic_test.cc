// Traffic runs over the agent protocol, on partitions configured the way the
// controller configures them: QCU-link traffic on a trained segment and
// gateway traffic on a machine pair, how each ends, and every traffic fault
// set through the control endpoint as a client reads it.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/process/wait_until_testing.h"
#include "yorn-sim/configure_sequence.h"
#include "yorn-sim/control/overrides.h"
#include "yorn-sim/model/traffic_model.h"

namespace qavo::yornsim {
namespace {

using namespace std::chrono_literals;
using TrafficState = yorngrpc::TrafficQcuStatus;
using GwStatus = yorngrpc::GwTrafficStatusReply::Status;
using GwOpts = yorngrpc::GwTrafficRunRequest::Opts;

constexpr auto kWaitLimit = 20s;

// A generated fleet whose traffic takes no time, so that a run ends as soon
// as it is reported.
std::unique_ptr<Fleet> StartInstantTrafficFleet(int domains, int machines_per_domain) {
  GeneratorOptions options;
  options.domains = domains;
  options.machines_per_domain = machines_per_domain;
  FleetSpec spec = GenerateFleet(options);
  for (MachineSpec& machine : spec.machines) machine.traffic_delay_ms = 0;
  return StartFleet(spec);
}

// QCU-link traffic on the one segment of a domain of two machines, started
// the way the controller starts it: configured and run from the last QCU to
// the first.
class QcuLinkTrafficTest : public testing::Test {
 protected:
  void SetUp() override {
    fleet_ = StartInstantTrafficFleet(1, 2);
    ASSERT_NE(fleet_, nullptr);
    for (const char* machine : {"d0-m0", "d0-m1"}) agents_.emplace(machine, AgentTo(*fleet_, machine));
  }

  void ConfigurePartition() {
    sequence::ConfigureSequence configure(*fleet_, yorngrpc::PT_QCUM_P2, {segment_});
    ASSERT_NO_FATAL_FAILURE(configure.Run());
  }

  void StartTraffic() {
    for (size_t p = segment_.size(); p-- > 0;) {
      yorngrpc::TrafficConfigureRequest request;
      request.set_qcu_hw_id(segment_[p].hw_id);
      request.set_num_qcus(static_cast<uint32_t>(segment_.size()));
      request.set_dnc(static_cast<uint32_t>(p));
      yorngrpc::TrafficConfigureReply reply;
      ASSERT_TRUE(agents_.at(segment_[p].machine).traffic->Configure(CallContext().get(), request, &reply).ok());
    }
    for (size_t p = segment_.size(); p-- > 0;) {
      yorngrpc::TrafficRunRequest request;
      request.set_qcu_hw_id(segment_[p].hw_id);
      yorngrpc::TrafficRunReply reply;
      ASSERT_TRUE(agents_.at(segment_[p].machine).traffic->Run(CallContext().get(), request, &reply).ok());
    }
  }

  // The status of every QCU of the segment, in the segment's order, as the
  // controller collects it; a QCU that no machine reports is absent.
  std::vector<std::optional<TrafficState>> SegmentStatus() {
    std::map<std::pair<std::string, uint32_t>, TrafficState> reported;
    for (auto& [machine, agent] : agents_) {
      yorngrpc::TrafficStatusReply reply;
      EXPECT_TRUE(agent.traffic->GetStatus(CallContext().get(), {}, &reply).ok());
      for (const auto& entry : reply.qcus()) reported[{machine, entry.qcu_hw_id()}] = entry.status();
    }
    std::vector<std::optional<TrafficState>> statuses;
    for (const sequence::SegmentQcu& qcu : segment_) {
      auto found = reported.find({qcu.machine, qcu.hw_id});
      statuses.push_back(found == reported.end() ? std::nullopt : std::optional(found->second));
    }
    return statuses;
  }

  // The states of the segment once no QCU is RUNNING any more (or the
  // states last seen), in the segment's order; -1 for a QCU not reported.
  std::vector<int> FinalStates() {
    std::vector<int> states;
    test::WaitUntil(
        [&] {
          states.clear();
          for (const auto& status : SegmentStatus()) states.push_back(status ? status->state() : -1);
          return std::ranges::none_of(states, [](int state) { return state == TrafficState::RUNNING; });
        },
        kWaitLimit);
    return states;
  }

  std::unique_ptr<Fleet> fleet_;
  std::map<std::string, AgentStubs> agents_;
  sequence::Segment segment_ = sequence::MachineQcus({"d0-m0", "d0-m1"});
};

TEST_F(QcuLinkTrafficTest, RunOnATrainedSegmentSucceedsWithLinkStatistics) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  ASSERT_NO_FATAL_FAILURE(StartTraffic());
  EXPECT_EQ(FinalStates(), std::vector<int>(8, TrafficState::SUCCESS));
  for (const auto& status : SegmentStatus()) {
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->stats().empty());
    // Every link the controller enabled, and no other, reports its errors.
    ASSERT_FALSE(status->link_stats().empty());
    for (const auto& link : status->link_stats()) EXPECT_EQ(link.corrected_error_count(), 0U) << link.link_id();
  }
  const auto first = SegmentStatus().front();
  std::vector<std::string> links;
  for (const auto& link : first->link_stats()) links.push_back(link.link_id());
  // QCU 0 of the first machine of an 8-QCU segment: its A links and one pair
  // of B and C links.
  EXPECT_EQ(links, (std::vector<std::string>{"1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"}));

  // Stop returns a QCU to READY.
  yorngrpc::TrafficStopRequest stop;
  stop.set_qcu_hw_id(0);
  yorngrpc::TrafficStopReply stopped;
  ASSERT_TRUE(agents_.at("d0-m0").traffic->Stop(CallContext().get(), stop, &stopped).ok());
  EXPECT_EQ(SegmentStatus().front()->state(), TrafficState::READY);
}

TEST_F(QcuLinkTrafficTest, RunFailsWithoutItsConfigurationOrATrainedLink) {
  // Unconfigured QCUs run and fail.
  ASSERT_NO_FATAL_FAILURE(StartTraffic());
  EXPECT_EQ(FinalStates(), std::vector<int>(8, TrafficState::FAILED));

  // A cable between the two machines pulled after training: the QCUs whose
  // links it carried fail, the others succeed.
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  // The generated fleet's first cable joins cage 5 of d0-m0 to cage 1 of
  // d0-m1.
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, false));
  ASSERT_NO_FATAL_FAILURE(StartTraffic());
  std::vector<int> states = FinalStates();
  EXPECT_EQ(std::ranges::count(states, TrafficState::FAILED), 2) << testing::PrintToString(states);
  EXPECT_EQ(std::ranges::count(states, TrafficState::SUCCESS), 6) << testing::PrintToString(states);

  // A traffic command for a QCU the machine does not have.
  yorngrpc::TrafficRunRequest run;
  run.set_qcu_hw_id(4);
  yorngrpc::TrafficRunReply ran;
  EXPECT_EQ(agents_.at("d0-m0").traffic->Run(CallContext().get(), run, &ran).error_code(), grpc::NOT_FOUND);
}

TEST_F(QcuLinkTrafficTest, RunTakesTheMachinesDelayWhichCanChangeWhileItRuns) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  ControlEndpoint control(*fleet_);
  for (const char* machine : {"d0-m0", "d0-m1"}) {
    ASSERT_EQ(
        control.Send("POST", fmt::format("/machines/{}/override", machine), R"({"traffic_delay_ms": 86400000})").first,
        200);
  }
  ASSERT_NO_FATAL_FAILURE(StartTraffic());
  for (const auto& status : SegmentStatus()) EXPECT_EQ(status->state(), TrafficState::RUNNING);
  for (const char* machine : {"d0-m0", "d0-m1"}) {
    ASSERT_EQ(control.Send("POST", fmt::format("/machines/{}/override", machine), R"({"traffic_delay_ms": 0})").first,
              200);
  }
  EXPECT_EQ(FinalStates(), std::vector<int>(8, TrafficState::SUCCESS));
  EXPECT_EQ(control.Send("POST", "/machines/d0-m0/override", R"({"traffic_delay_ms": 86400001})").first, 400);
}

TEST_F(QcuLinkTrafficTest, FaultsDecideHowARunUnderWayEnds) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  ControlEndpoint control(*fleet_);
  ASSERT_EQ(control.Send("POST", "/machines/d0-m0/override", R"({"traffic_delay_ms": 86400000})").first, 200);
  ASSERT_NO_FATAL_FAILURE(StartTraffic());
  // Positions 0 to 3 are d0-m0's QCUs 0 to 3, positions 4 to 7 d0-m1's.
  struct Fault {
    std::string route;
    std::string body;
  };
  const std::vector<Fault> kFaults = {
      {"/machines/d0-m0/qcus/1/traffic", R"({"outcome": "failed"})"},
      {"/machines/d0-m1/qcus/*/traffic", R"({"outcome": "never_completes"})"},
      {"/machines/d0-m0/qcus/2/traffic", R"({"corrected_errors": {"2A": 300, "3C": 7}})"},
  };
  for (const Fault& fault : kFaults) {
    auto [status, body] = control.Send("POST", fault.route, fault.body);
    ASSERT_EQ(status, 200) << fault.route << ": " << body.dump();
  }
  auto [status, body] =
      control.Send("POST", "/faults",
                   R"({"machine": "d0-m0", "method": "TrafficService/GetStatus", "omit": ["qcus[qcu_hw_id=3]"]})");
  ASSERT_EQ(status, 200) << body.dump();
  ASSERT_EQ(control.Send("POST", "/machines/d0-m0/override", R"({"traffic_delay_ms": 0})").first, 200);

  auto statuses = SegmentStatus();
  ASSERT_EQ(statuses.size(), 8U);
  EXPECT_EQ(statuses[0]->state(), TrafficState::SUCCESS);
  EXPECT_EQ(statuses[1]->state(), TrafficState::FAILED);
  EXPECT_EQ(statuses[2]->state(), TrafficState::SUCCESS);
  EXPECT_FALSE(statuses[3].has_value());
  for (size_t p = 4; p < 8; ++p) EXPECT_EQ(statuses[p]->state(), TrafficState::RUNNING);
  std::map<std::string, uint32_t> errors;
  for (const auto& link : statuses[2]->link_stats()) {
    if (link.corrected_error_count() != 0) errors[link.link_id()] = link.corrected_error_count();
  }
  EXPECT_EQ(errors, (std::map<std::string, uint32_t>{{"2A", 300}, {"3C", 7}}));

  // "normal" clears a fault; the run then ends as the model judges it.
  ASSERT_EQ(control.Send("POST", "/machines/d0-m1/qcus/*/traffic", R"({"outcome": "normal"})").first, 200);
  EXPECT_EQ(SegmentStatus()[4]->state(), TrafficState::SUCCESS);
}

TEST(TrafficFaultRequestTest, RefusesWhatItCannotApply) {
  auto fleet = StartInstantTrafficFleet(1, 1);
  ASSERT_NE(fleet, nullptr);
  ControlEndpoint control(*fleet);
  struct Case {
    std::string route;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> kCases = {
      {"/machines/d0-m0/qcus/0/traffic", R"({"outcome": "slow"})", 400,
       "traffic fault: traffic.outcome: slow is not a traffic outcome"},
      {"/machines/d0-m0/qcus/0/traffic", R"({"corrected_errors": {"4A": 1}})", 400,
       "traffic fault: traffic.corrected_errors: 4A is not a QCU-Link"},
      {"/machines/d0-m0/qcus/0/traffic", R"({"corrected_errors": {"2A": -1}})", 400,
       "traffic fault: traffic.corrected_errors.2A: is out of range"},
      {"/machines/d0-m0/qcus/9/traffic", "{}", 400, "machine d0-m0 has no QCU 9"},
      {"/machines/d0-m0/qcus/0/gw-traffic/warmup", "{}", 404, "no gateway traffic phase warmup"},
      {"/machines/d0-m0/qcus/0/gw-traffic/run", R"({"state": "DONE"})", 400,
       "gateway traffic fault: gw_traffic.state: DONE is not a known name"},
      {"/machines/d0-m0/qcus/0/gw-traffic/run", R"({"output": 5})", 400,
       "gateway traffic fault: gw_traffic.output: is not a text"},
  };
  for (const Case& c : kCases) {
    auto [status, body] = control.Send("POST", c.route, c.body);
    EXPECT_EQ(status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(body.value("error", ""), c.error) << c.route << " " << c.body;
  }
}

// Gateway traffic on the machine pair of two domains, as the controller runs
// it: the configure phase on all four QCUs of each machine, a stop, then the
// run phase on QCU 3.
class GatewayTrafficTest : public testing::Test {
 protected:
  void SetUp() override {
    fleet_ = StartInstantTrafficFleet(2, 1);
    ASSERT_NE(fleet_, nullptr);
    control_ = std::make_unique<ControlEndpoint>(*fleet_);
    for (const char* machine : {kX, kY}) agents_.emplace(machine, AgentTo(*fleet_, machine));
  }

  void ConfigurePartition() {
    sequence::ConfigureSequence configure(*fleet_, yorngrpc::PT_QCUM_P2,
                                          {sequence::MachineQcus({kX}), sequence::MachineQcus({kY})});
    ASSERT_NO_FATAL_FAILURE(configure.Run());
  }

  static uint32_t PortOf(const std::string& machine) { return machine == kX ? 1 : 2; }

  void Command(const std::string& machine, const std::map<uint32_t, GwOpts::Mode>& modes) {
    yorngrpc::GwTrafficRunRequest request;
    for (auto [hw_id, mode] : modes) {
      GwOpts& options = (*request.mutable_cmds())[hw_id];
      options.set_port(PortOf(machine));
      options.set_mode(mode);
    }
    yorngrpc::GwTrafficRunReply reply;
    ASSERT_TRUE(agents_.at(machine).traffic->GwRun(CallContext().get(), request, &reply).ok());
  }

  void Configure() {
    for (const char* machine : {kX, kY}) {
      ASSERT_NO_FATAL_FAILURE(
          Command(machine, {{0, GwOpts::DUMMY}, {1, GwOpts::DUMMY}, {2, GwOpts::TX}, {3, GwOpts::RX}}));
    }
  }

  void Stop() {
    for (const char* machine : {kX, kY}) {
      yorngrpc::GwTrafficStopRequest request;
      for (uint32_t hw_id : {0U, 1U, 2U, 3U}) (*request.mutable_qcus())[hw_id] = true;
      yorngrpc::GwTrafficStopReply reply;
      ASSERT_TRUE(agents_.at(machine).traffic->GwStop(CallContext().get(), request, &reply).ok());
    }
  }

  void Run() {
    for (const char* machine : {kX, kY}) ASSERT_NO_FATAL_FAILURE(Command(machine, {{3, GwOpts::RUN}}));
  }

  // The statuses of `hw_ids` on `machine`, once none is RUNNING (or as last
  // seen).
  std::map<uint32_t, GwStatus> FinalStatus(const std::string& machine, const std::vector<uint32_t>& hw_ids) {
    yorngrpc::GwTrafficStatusRequest request;
    for (uint32_t hw_id : hw_ids) (*request.mutable_qcus())[hw_id] = true;
    std::map<uint32_t, GwStatus> statuses;
    test::WaitUntil(
        [&] {
          yorngrpc::GwTrafficStatusReply reply;
          EXPECT_TRUE(agents_.at(machine).traffic->GwStatus(CallContext().get(), request, &reply).ok());
          statuses = {reply.qcu_statuses().begin(), reply.qcu_statuses().end()};
          return std::ranges::none_of(statuses,
                                      [](const auto& entry) { return entry.second.state() == GwStatus::RUNNING; });
        },
        kWaitLimit);
    return statuses;
  }

  // The configure-phase status request names 0, 1, 2 and 4.
  std::map<uint32_t, GwStatus> ConfigureStatus(const std::string& machine) {
    return FinalStatus(machine, {0, 1, 2, 4});
  }
  std::map<uint32_t, GwStatus> RunStatus(const std::string& machine) { return FinalStatus(machine, {3}); }

  static constexpr const char* kX = "d0-m0";
  static constexpr const char* kY = "d1-m0";
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<ControlEndpoint> control_;
  std::map<std::string, AgentStubs> agents_;
};

TEST_F(GatewayTrafficTest, ConfigureStopAndRunOnALinkedPairSucceedWithAParsableOutput) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  ASSERT_NO_FATAL_FAILURE(Configure());
  for (const char* machine : {kX, kY}) {
    std::map<uint32_t, GwStatus> statuses = ConfigureStatus(machine);
    ASSERT_EQ(statuses.size(), 3U) << machine;
    for (const auto& [hw_id, status] : statuses) {
      EXPECT_EQ(status.state(), GwStatus::SUCCESS) << machine << " " << hw_id << ": " << status.error();
    }
  }
  ASSERT_NO_FATAL_FAILURE(Stop());
  ASSERT_NO_FATAL_FAILURE(Run());
  for (const char* machine : {kX, kY}) {
    std::map<uint32_t, GwStatus> statuses = RunStatus(machine);
    ASSERT_EQ(statuses.size(), 1U);
    EXPECT_EQ(statuses[3].state(), GwStatus::SUCCESS) << statuses[3].error();
    nlohmann::json output = nlohmann::json::parse(statuses[3].output(), nullptr, false);
    ASSERT_FALSE(output.is_discarded()) << statuses[3].output();
    const nlohmann::json& iteration = output["iterations"]["1"];
    for (const char* key : {"seconds", "gbits", "gbps"}) {
      ASSERT_TRUE(iteration[key].is_string()) << key;
      EXPECT_GT(std::stod(iteration[key].get<std::string>()), 0.0) << key;
    }
  }
  // A stop returns every QCU to READY without an output.
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(RunStatus(kX)[3].state(), GwStatus::READY);
  EXPECT_TRUE(RunStatus(kX)[3].output().empty());
}

TEST_F(GatewayTrafficTest, PairWithoutItsGatewayLinkFailsInTheConfigurePhase) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  ASSERT_EQ(control_->Send("POST", "/machines/d1-m0/gateway-links/*", R"({"behaviour": "never_trains"})").first, 200);
  ASSERT_NO_FATAL_FAILURE(Configure());
  std::map<uint32_t, GwStatus> statuses = ConfigureStatus(kX);
  ASSERT_EQ(statuses.size(), 3U);
  for (const auto& [hw_id, status] : statuses) {
    EXPECT_EQ(status.state(), GwStatus::FAILED) << hw_id;
    EXPECT_EQ(status.error(), "gateway link L0 is not up") << hw_id;
  }
  EXPECT_EQ(ConfigureStatus(kY).at(2).error(), "gateway link L1 is not up");
}

TEST_F(GatewayTrafficTest, FaultsDecideHowEachPhaseEnds) {
  ASSERT_NO_FATAL_FAILURE(ConfigurePartition());
  struct Case {
    std::string name;
    std::string route;
    std::string body;
    // What QCU `hw_id` of the X machine reports in the phase of the route.
    uint32_t hw_id;
    GwStatus::State state;
    std::string error;
    std::string output;
  };
  const std::string kGoodOutput(kGwTrafficRunOutput);
  const std::vector<Case> kCases = {
      {"failed with two lines", "/machines/d0-m0/qcus/2/gw-traffic/configure",
       R"({"state": "FAILED", "error": "tx: no carrier\nexit 1"})", 2, GwStatus::FAILED, "tx: no carrier\nexit 1", ""},
      {"ready", "/machines/d0-m0/qcus/1/gw-traffic/configure", R"({"state": "READY", "error": "idle"})", 1,
       GwStatus::READY, "idle", ""},
      {"undefined by number", "/machines/d0-m0/qcus/0/gw-traffic/configure", R"({"state": 0})", 0, GwStatus::UNDEFINED,
       "", ""},
      {"stuck running", "/machines/d0-m0/qcus/2/gw-traffic/configure", R"({"state": "RUNNING"})", 2, GwStatus::RUNNING,
       "", ""},
      {"run failed", "/machines/d0-m0/qcus/3/gw-traffic/run", R"({"state": "FAILED", "error": "rx timeout"})", 3,
       GwStatus::FAILED, "rx timeout", ""},
      {"numbers not quoted", "/machines/d0-m0/qcus/3/gw-traffic/run",
       R"({"output": "{\"iterations\": {\"1\": {\"seconds\": 10, \"gbits\": 1000, \"gbps\": 100}}}"})", 3,
       GwStatus::SUCCESS, "", R"({"iterations": {"1": {"seconds": 10, "gbits": 1000, "gbps": 100}}})"},
      {"empty output", "/machines/d0-m0/qcus/3/gw-traffic/run", R"({"output": ""})", 3, GwStatus::SUCCESS, "", ""},
      {"not JSON", "/machines/d0-m0/qcus/3/gw-traffic/run", R"({"output": "Segmentation fault"})", 3, GwStatus::SUCCESS,
       "", "Segmentation fault"},
      {"cleared", "/machines/d0-m0/qcus/*/gw-traffic/run", "{}", 3, GwStatus::SUCCESS, "", kGoodOutput},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Stop());
    // The phase starts first and the fault is set while it runs.
    bool run_phase = c.route.ends_with("/run");
    ASSERT_EQ(control_->Send("POST", "/machines/d0-m0/override", R"({"traffic_delay_ms": 86400000})").first, 200);
    ASSERT_NO_FATAL_FAILURE(run_phase ? Run() : Configure());
    auto [status, body] = control_->Send("POST", c.route, c.body);
    ASSERT_EQ(status, 200) << body.dump();
    ASSERT_EQ(control_->Send("POST", "/machines/d0-m0/override", R"({"traffic_delay_ms": 0})").first, 200);

    std::map<uint32_t, GwStatus> statuses;
    if (c.state == GwStatus::RUNNING) {
      // A stuck command is still running after the others have ended.
      yorngrpc::GwTrafficStatusRequest request;
      (*request.mutable_qcus())[c.hw_id] = true;
      yorngrpc::GwTrafficStatusReply reply;
      ASSERT_TRUE(agents_.at(kX).traffic->GwStatus(CallContext().get(), request, &reply).ok());
      statuses = {reply.qcu_statuses().begin(), reply.qcu_statuses().end()};
      EXPECT_EQ(ConfigureStatus(kY).at(2).state(), GwStatus::SUCCESS);
    } else {
      statuses = run_phase ? RunStatus(kX) : ConfigureStatus(kX);
    }
    ASSERT_TRUE(statuses.contains(c.hw_id));
    EXPECT_EQ(statuses[c.hw_id].state(), c.state);
    EXPECT_EQ(statuses[c.hw_id].error(), c.error);
    EXPECT_EQ(statuses[c.hw_id].output(), c.output);
    ASSERT_EQ(
        control_
            ->Send("POST",
                   fmt::format("/machines/d0-m0/qcus/{}/gw-traffic/{}", c.hw_id, run_phase ? "run" : "configure"), "{}")
            .first,
        200);
  }
}

}  // namespace
}  // namespace qavo::yornsim
