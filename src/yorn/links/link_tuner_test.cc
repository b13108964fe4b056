// The link tuner against the simulated fleet: each source with golden values
// derived from the tuning tables (position p is hardware id p mod 4 of
// machine d0-m<p div 4>; on qcum-p2 links 0B and 0C of every QCU leave the
// machine, through cages 3/4, 1/2, 7/8 and 5/6 for hardware ids 0 to 3).
#include "yorn/links/link_tuner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/fleet/fleet_core_testing.h"
#include "testing/process/env_var_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn/links/link_tuning_overrider.h"

namespace qavo {
namespace {

using test::Machine;

// The table as "p/link" -> "parameter=value ..." for comparison.
using TuningTexts = std::map<std::string, std::string>;

TuningTexts Texts(const fabric::LinkTuningTable& table) {
  TuningTexts texts;
  for (const auto& [key, entries] : table) {
    std::string text;
    for (const yorngrpc::QcuLinkTuning& entry : entries) {
      text += fmt::format("{}{}={}", text.empty() ? "" : " ", entry.parameter(), entry.value());
    }
    texts[fmt::format("{}/{}", key.qcu_idx, key.link_id)] = text;
  }
  return texts;
}

constexpr std::string_view kPreset10 = "autotune.preset=10";
constexpr std::string_view kPreset7 = "autotune.preset=7";
constexpr std::string_view kShortCable = "txeq.main=21 txeq.pre=0 txeq.post=12";
constexpr std::string_view kLongCable = "txeq.main=20 txeq.pre=0 txeq.post=16";

// Every link of `positions` QCUs: `external` for 0B and 0C (qcum-p2),
// `internal` for the rest.
TuningTexts ByLinkKind(std::uint32_t positions, std::string_view external, std::string_view internal) {
  TuningTexts texts;
  for (std::uint32_t p = 0; p < positions; ++p) {
    for (std::string_view link : fabric::kQcuLinkIds) {
      texts[fmt::format("{}/{}", p, link)] = std::string(link == "0B" || link == "0C" ? external : internal);
    }
  }
  return texts;
}

class LinkTunerTest : public test::FleetCoreTest {
 protected:
  void Start(int platform = yorngrpc::PT_QCUM_P2) {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = 2;
    options.platform = platform;
    StartFleet(options);
    // Asked once, the agents' details carry their platform.
    for (int machine : {0, 1})
      ASSERT_TRUE(core_->GetAgentByID(AgentID(Machine(machine))).value()->GetInfo(Context::Background()));
    agents_ = {DetailsOf(Machine(0)), DetailsOf(Machine(1))};
    platform_ = agents_[0].Platform();
  }

  // The fabric core without owning it.
  YornPtr Core() const { return YornPtr(YornPtr(), core_.get()); }

  std::string WriteSettings(const std::string& content) const {
    const std::string path =
        testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + ".serdes.json";
    std::ofstream(path) << content;
    return path;
  }

  Result<fabric::LinkTuningTable> Tune(const std::optional<std::string>& settings, bool use_cable_data) {
    Result<std::shared_ptr<LinkTuner>> tuner =
        NewLinkTuner(settings ? WriteSettings(*settings) : "", use_cable_data, Core(), log_.logger(), timings_);
    if (!tuner) return Fail(tuner.error());
    return (*tuner)->GetTuningParams(platform_, 8, agents_);
  }

  // Sets the length of the cable plugged into `machine`'s cage `port` at
  // its first end.
  void SetCableLength(const std::string& machine, int port, const std::string& length) {
    std::vector<yornsim::CableState> cables = yornsim::CableStates(fleet_->model());
    for (std::size_t i = 0; i < cables.size(); ++i) {
      if (cables[i].spec.a.machine != machine || cables[i].spec.a.port != port) continue;
      yornsim::CableRecord record = cables[i].a_record;
      record.length = length;
      ASSERT_TRUE(yornsim::SetCableRecord(fleet_->model(), i, yornsim::CableEnds::kBoth, record).has_value());
      return;
    }
    FAIL() << "no cable at " << machine << ":" << port;
  }

  std::string SiliconID(int machine, std::uint32_t hw_id) const {
    const yorngrpc::InfoReply info =
        core_->GetAgentByID(AgentID(Machine(machine))).value()->GetInfo(Context::Background()).value();
    for (const yorngrpc::QCUDescription& qcu : info.qcus()) {
      if (qcu.qcu_hw_id() == hw_id) return qcu.silicon_id();
    }
    return "";
  }

  std::vector<AgentDetails> agents_;
  Platform platform_ = Platform::UNSUPPORTED;
  LinkTunerTimings timings_;
};

TEST_F(LinkTunerTest, WithoutSettingsOrCableDataTheQcump2FamilyGetsPresets) {
  for (int platform : {yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W}) {
    Start(platform);
    const auto table = Tune(std::nullopt, false);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    EXPECT_EQ(Texts(*table), ByLinkKind(8, kPreset10, kPreset7));
    EXPECT_EQ(Received(Machine(0), "InfoService/GetInfo"), 1u);  // the fixture's own question
  }
}

TEST_F(LinkTunerTest, WithoutSettingsOrCableDataQcump1GetsTheFallbacks) {
  Start(yorngrpc::PT_QCUM_P1);
  const auto table = Tune(std::nullopt, false);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // On qcum-p1 the links leaving the machine are 1B/1C of hardware ids 0
  // and 2 and 0B/0C of 1 and 3.
  TuningTexts expected;
  for (std::uint32_t p = 0; p < 8; ++p) {
    for (std::string_view link : fabric::kQcuLinkIds) {
      const bool odd = p % 2 == 1;
      const bool external = odd ? (link == "0B" || link == "0C") : (link == "1B" || link == "1C");
      expected[fmt::format("{}/{}", p, link)] =
          external ? "txeq.main=30 txeq.pre=20 txeq.post=20" : "txeq.main=10 txeq.pre=0 txeq.post=0";
    }
  }
  EXPECT_EQ(Texts(*table), expected);
}

TEST_F(LinkTunerTest, SettingsByQcuBeatByMachineBeatGlobal) {
  Start();
  const std::string settings = fmt::format(R"({{
    "version": 1,
    "global": {{"internal_links_tuning_params": {{"txeq.main": 1}},
                "external_links_tuning_params": {{"autotune.preset": 3}}}},
    "qcums": {{"{}": {{"internal_links_tuning_params": {{"txeq.main": 2}},
                       "qcu_ids": {{"1": {{"per_link_tuning_params": [
                          {{"link_id": "2A", "tuning_params": {{"txeq.main": 5}}}},
                          {{"link_id": "2B", "tuning_params": {{"txeq.main": 6}}}}]}}}}}}}},
    "qcus": {{"{}": {{"per_link_tuning_params": [{{"link_id": "0B", "tuning_params": {{}}}}]}},
              "{}": {{"per_link_tuning_params": [{{"link_id": "2A", "tuning_params": {{"txeq.pre": 9}}}}]}}}}
  }})",
                                           agents_[1].Address(), SiliconID(0, 0), SiliconID(1, 1));
  test::TestEnvVar debug("DEBUG", "1");
  test::TestEnvVar tuning_debug("OVERRIDE_LINK_TUNING_DEBUG", "Yes");
  const std::size_t asked_before =
      Received(Machine(0), "InfoService/GetInfo") + Received(Machine(1), "InfoService/GetInfo");
  const auto table = Tune(settings, false);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  TuningTexts expected = ByLinkKind(8, "autotune.preset=3", "txeq.main=1 txeq.pre=0 txeq.post=0");
  // d0-m1 (positions 4 to 7): its machine entry for internal links.
  for (std::uint32_t p = 4; p < 8; ++p) {
    for (std::string_view link : {"1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"}) {
      expected[fmt::format("{}/{}", p, link)] = "txeq.main=2 txeq.pre=0 txeq.post=0";
    }
  }
  expected["0/0B"] = "";                                    // d0-m0 QCU 0's chip: {} stops the search
  expected["5/2A"] = "txeq.main=0 txeq.pre=9 txeq.post=0";  // d0-m1 QCU 1's chip beats its machine
  expected["5/2B"] = "txeq.main=6 txeq.pre=0 txeq.post=0";  // the machine's QCU entry
  expected["1/2A"] = "txeq.main=1 txeq.pre=0 txeq.post=0";  // another machine's QCU 1: global
  EXPECT_EQ(Texts(*table), expected);
  // Each agent is described once for the whole table.
  EXPECT_EQ(Received(Machine(0), "InfoService/GetInfo") + Received(Machine(1), "InfoService/GetInfo"),
            asked_before + 2);
  const auto loaded = log_.Events("link_tuning_params_loaded");
  ASSERT_EQ(loaded.size(), 80u);
  EXPECT_EQ(loaded[0]["detail"]["qcu"], "0");
  EXPECT_EQ(loaded[0]["detail"]["link_id"], "0B");
  EXPECT_EQ(loaded[0]["detail"]["txeq.main: 0, txeq.pre: 0, txeq.post: 0"], "");
  EXPECT_EQ(log_.Events("serdes_settings_file_loaded").size(), 1u);
}

TEST_F(LinkTunerTest, AnAgentThatCannotDescribeItselfLeavesItsLinksToTheGlobalValues) {
  Start();
  SetFault(Machine(1), "InfoService/GetInfo", grpc::UNAVAILABLE);
  const std::string settings = fmt::format(
      R"({{"global": {{"internal_links_tuning_params": {{"txeq.main": 1}}}},
           "qcums": {{"{}": {{"internal_links_tuning_params": {{"txeq.main": 2}}}}}}}})",
      agents_[1].Address());
  const auto table = Tune(settings, false);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // External links have no settings: the presets.
  EXPECT_EQ(Texts(*table), ByLinkKind(8, kPreset10, "txeq.main=1 txeq.pre=0 txeq.post=0"));
  EXPECT_EQ(log_.Events("link_tuner_cannot_get_agent_info").size(), 1u);
}

// The tuner's own queries end at their own deadline, whatever the caller's:
// a machine that never answers only moves its links to the next source.
TEST_F(LinkTunerTest, AHungAgentCostsEachQueryItsDeadlineAndNothingMore) {
  Start();
  timings_.agent_query_timeout = std::chrono::milliseconds(200);
  const struct {
    const char* method;
    bool settings;
    bool cable_data;
    const char* event;
    bool event_has_error;  // whether the event carries the query's error
    const char* link;      // a link of d0-m1 that the query would have tuned
    std::string_view tuning;
  } cases[] = {
      {"InfoService/GetInfo", true, false, "link_tuner_cannot_get_agent_info", false, "5/2A",
       "txeq.main=1 txeq.pre=0 txeq.post=0"},
      {"StatusService/GetPortStatus", false, true, "link_tuner_get_json_ports_failed", true, "5/0B", kPreset10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    log_.Clear();
    SetFault(Machine(1), c.method, grpc::StatusCode::OK, {}, /*hang=*/true);
    const std::string settings = fmt::format(
        R"({{"global": {{"internal_links_tuning_params": {{"txeq.main": 1}}}},
             "qcums": {{"{}": {{"internal_links_tuning_params": {{"txeq.main": 2}}}}}}}})",
        agents_[1].Address());
    const auto table = Tune(c.settings ? std::optional(settings) : std::nullopt, c.cable_data);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    EXPECT_EQ(Texts(*table).at(c.link), c.tuning);
    const auto failed = log_.Events(c.event);
    ASSERT_FALSE(failed.empty()) << log_.Text();
    EXPECT_EQ(failed[0]["detail"]["agent_id"], Machine(1));
    if (c.event_has_error) {
      EXPECT_NE(failed[0]["detail"].value("what", "").find("code = DeadlineExceeded"), std::string::npos) << failed[0];
    }
    ASSERT_TRUE(fleet_->RemoveFault(Machine(1), c.method));
  }
}

TEST_F(LinkTunerTest, CableDataTunesExternalLinksByCableLength) {
  Start();
  // d0-m0's cages 5 to 8 are cabled to d0-m1's cages 1 to 4; d0-m0's cages
  // 1 to 4 and d0-m1's 5 to 8 are empty.
  SetCableLength(Machine(0), 5, "0.3");
  SetCableLength(Machine(0), 6, "0.3000004");  // written 0.300000: still short
  SetCableLength(Machine(0), 7, "0.31");
  SetCableLength(Machine(0), 8, "2");
  const auto table = Tune(std::nullopt, true);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  TuningTexts expected = ByLinkKind(8, kPreset10, kPreset7);
  expected["3/0B"] = kShortCable;  // d0-m0 QCU 3: cages 5, 6
  expected["3/0C"] = kShortCable;
  expected["2/0B"] = kLongCable;  // d0-m0 QCU 2: cages 7, 8
  expected["2/0C"] = kLongCable;
  expected["5/0B"] = kShortCable;  // d0-m1 QCU 1: cages 1, 2
  expected["5/0C"] = kShortCable;
  expected["4/0B"] = kLongCable;  // d0-m1 QCU 0: cages 3, 4
  expected["4/0C"] = kLongCable;
  EXPECT_EQ(Texts(*table), expected);
  EXPECT_EQ(Received(Machine(0), "StatusService/GetPortStatus") + Received(Machine(1), "StatusService/GetPortStatus"),
            2u);
  const auto empty = log_.Events("link_tuning_json_port_verification_failed");
  ASSERT_EQ(empty.size(), 8u);  // the empty cages of both machines
  EXPECT_EQ(empty[0]["detail"]["what"], "cable not connected");
  EXPECT_EQ(empty[0]["detail"]["port_id"], ":3 [QCU-Link - cable not connected]");
}

TEST_F(LinkTunerTest, OnlyQcuLinkCagesTuneQcuLinks) {
  Start();
  // A document listing a gateway cage (chassis number 1 of its kind) before
  // the QCU-link cage 1.
  ASSERT_TRUE(yornsim::SetPortStatus(fleet_->model(), Machine(0), yornsim::PortStatusMode::kMalformed,
                                     R"([{"pretty_name": "GwPortL", "present": "true", "serialnumber": "G1",
                                          "model": {"cable_type": "copper", "length_copper": "5", "error_code": "0"}},
                                         {"pretty_name": "ClusterPortL1", "present": "true", "serialnumber": "C1",
                                          "model": {"cable_type": "copper", "length_copper": "0.2", "error_code": "0"}}])")
                  .has_value());
  const auto table = Tune(std::nullopt, true);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(Texts(*table).at("1/0B"), kShortCable);  // d0-m0 QCU 1, cage 1
  EXPECT_EQ(Texts(*table).at("1/0C"), kPreset10);    // cage 2 not listed
}

TEST_F(LinkTunerTest, AMachineWhoseCableDataCannotBeReadGetsPresets) {
  Start();
  SetFault(Machine(1), "StatusService/GetPortStatus", grpc::INTERNAL);
  const auto table = Tune(std::nullopt, true);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(Texts(*table).at("5/0B"), kPreset10);
  // The failure cancels the fetch from d0-m0 if it is still under way, so
  // d0-m0 may lack cable data too.
  std::size_t failed_m1 = 0;
  for (const auto& event : log_.Events("link_tuner_get_json_ports_failed")) {
    failed_m1 += event["detail"]["agent_id"] == "d0-m1" ? 1 : 0;
  }
  EXPECT_EQ(failed_m1, 1u);
  EXPECT_GE(log_.Events("link_tuning_osfp_cannot_read_port_data").size(), 8u);
}

TEST_F(LinkTunerTest, OnQcump1ACableThatFailsItsCheckFallsBackPastTheAutoTuner) {
  Start(yorngrpc::PT_QCUM_P1);
  SetCableLength(Machine(0), 5, "0");  // d0-m0 QCU 3, link 0B
  const auto table = Tune(std::nullopt, true);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(Texts(*table).at("3/0B"), "txeq.main=30 txeq.pre=20 txeq.post=20");
  bool refused = false;
  for (const auto& event : log_.Events("link_tuning_json_port_verification_failed")) {
    refused |= event["detail"]["what"] == "copper_length > 0 required";
  }
  EXPECT_TRUE(refused);
}

TEST_F(LinkTunerTest, RefusalsOfTheWholeTable) {
  Start();
  EXPECT_EQ(Tune(std::nullopt, false).value().size(), 80u);
  auto tuner = NewLinkTuner("", false, Core(), log_.logger()).value();
  EXPECT_EQ(tuner->GetTuningParams(Platform::UNSUPPORTED, 4, agents_).error().message(),
            "agent platform not supported");

  EXPECT_EQ(LinkTuningOverrider().GetTuningParams(Platform::QCUMP2, 4, agents_).error().message(),
            "linkTuningOverrider cannot be nil");
  EXPECT_EQ(LinkTuningOverrider().GetTuningParams(Platform::UNSUPPORTED, 4, agents_).error().message(),
            "agent platform not supported");
  SetLinkTuningOverrider(tuner);
  EXPECT_EQ(LinkTuningOverrider().GetTuningParams(Platform::QCUMP2, 4, agents_).value().size(), 40u);
  SetLinkTuningOverrider(nullptr);
}

TEST_F(LinkTunerTest, ASettingsFileThatCannotBeLoadedStopsTheTuner) {
  Start();
  // A key of neither kind: the set reading fails on it, then the preset
  // reading on the first key, which is the error reported.
  const std::string bad =
      WriteSettings(R"({"global": {"internal_links_tuning_params": {"txeq.main": 1, "lanes": 8}}})");
  EXPECT_EQ(NewLinkTuner(bad, false, Core(), log_.logger()).error().message(),
            fmt::format(R"(failed to load SERDES settings from file "{}": json: unknown field "txeq.main")", bad));
  const std::string missing = testing::TempDir() + "no-such.serdes.json";
  EXPECT_EQ(NewLinkTuner(missing, false, Core(), log_.logger()).error().message(),
            fmt::format(R"(failed to load SERDES settings from file "{}": open {}: no such file or directory)", missing,
                        missing));
  EXPECT_TRUE(log_.Events("serdes_settings_file_loaded").empty());
}

}  // namespace
}  // namespace qavo
