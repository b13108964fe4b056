// The control endpoint driven over HTTP, its effects seen over gRPC.
#include "yorn-sim/control/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "yorn-sim/test_support.h"
#include "yorn.grpc.pb.h"

namespace qavo::yornsim {
namespace {

// Fixture for tests that change a fleet through its control endpoint and then look at the result
// from the other side, as a gRPC client of the machines. GoogleTest builds a new fixture object
// for each test, so fault rules, stopped machines and journal entries from one test do not reach
// the next.
class ControlServerTest : public testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so the tests use
  // fleet_ and control_ without checking them. The arguments 1 and 2 yield the two machines the
  // tests name, d0-m0 and d0-m1, in that order.
  void SetUp() override {
    fleet_ = StartGeneratedFleet(1, 2);
    ASSERT_NE(fleet_, nullptr);
    control_ = std::make_unique<ControlEndpoint>(*fleet_);
    ASSERT_NE(control_->port(), 0);
  }

  // Returns the HTTP status and the reply as JSON. Tests check the status first, since a refusal
  // carries an object with an "error" key where a success may carry a list.
  std::pair<int, nlohmann::json> Send(const std::string& method, const std::string& path,
                                      const std::string& body = "") {
    return control_->Send(method, path, body);
  }

  // Attaches QCU 0 and sends it the first stage of a reset.
  bool FirstResetStageOfQcu0HasMore(AgentStubs& agent) {
    yorngrpc::QcuAttachRequest attach;
    attach.add_qcu_hw_ids(0);
    yorngrpc::QcuAttachReply attached;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns bool.
    EXPECT_TRUE(agent.qcu->Attach(CallContext().get(), attach, &attached).ok());
    // qcus is a map keyed by QCU id: indexing it with 0 creates the entry, so this reset covers
    // QCU 0 alone, at stage 0.
    yorngrpc::QcuResetRequest reset;
    (*reset.mutable_qcus())[0].set_reset_stage(0);
    yorngrpc::QcuResetReply reply;
    EXPECT_TRUE(agent.qcu->Reset(CallContext().get(), reset, &reply).ok());
    return reply.has_more_reset_stages();
  }

  // Makes one GetPong call and returns its status code alone; the reply is dropped. Calls that
  // reach a machine are recorded in the journal, and the journal test counts on one entry for
  // each.
  grpc::StatusCode Ping(const std::string& machine) {
    auto stub = StubTo<yorngrpc::PingService>(*fleet_, machine);
    yorngrpc::PongMessage reply;
    // The temporary context lives until the end of the full expression, so it outlasts this
    // blocking call. gRPC does not allow a client context to be used for a second call, hence a
    // new one each time.
    return stub->GetPong(CallContext(std::chrono::milliseconds(2000)).get(), {}, &reply).error_code();
  }

  // Must be declared before control_, which is built on a reference to the fleet: members are
  // destroyed in reverse order, so the endpoint goes first, while the fleet still exists.
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<ControlEndpoint> control_;
};

TEST_F(ControlServerTest, SetsListsAndRemovesFaults) {
  auto [status, body] = Send("POST", "/faults",
                             R"({"machine": "d0-m0", "method": "PingService/GetPong", "code": "UNAVAILABLE",
                                 "message": "down for a test", "times": 1})");
  ASSERT_EQ(status, 200) << body;
  // With "times" at 1 the rule fails one call and is then spent: the first ping gets UNAVAILABLE,
  // the second goes through.
  EXPECT_EQ(Ping("d0-m0"), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(Ping("d0-m0"), grpc::StatusCode::OK);
  auto [list_status, list] = Send("GET", "/faults");
  EXPECT_EQ(list_status, 200);
  // A spent rule stays in the list, with "applied" at 1, until it is deleted. The keys the request
  // left out come back with their defaults, and the comparison is exact, so a new key in a listed
  // rule must be added here too.
  EXPECT_EQ(list, nlohmann::json::parse(R"([{"machine": "d0-m0", "method": "PingService/GetPong",
      "code": "UNAVAILABLE", "message": "down for a test", "delay_ms": 0, "hang": false, "times": 1,
      "omit": [], "reply": null, "acknowledge_only": false, "applied": 1}])"));
  // Machine and method together name the rule to delete. The second, identical request finds
  // nothing left and gets 404.
  EXPECT_EQ(Send("DELETE", "/faults?machine=d0-m0&method=PingService/GetPong").first, 200);
  EXPECT_EQ(Send("DELETE", "/faults?machine=d0-m0&method=PingService/GetPong").first, 404);
  EXPECT_EQ(Send("GET", "/faults").second, nlohmann::json::array());
}

TEST_F(ControlServerTest, CodesMayBeGivenAsNumbersAndEveryRuleCleared) {
  // 13 is the number of INTERNAL in gRPC, and "*" covers all methods of the machine. Without
  // "times" the rule does not wear out after one call, so the OK below comes from the DELETE,
  // which clears all rules when it has no query.
  ASSERT_EQ(Send("POST", "/faults", R"({"machine": "d0-m1", "method": "*", "code": 13})").first, 200);
  EXPECT_EQ(Ping("d0-m1"), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(Send("DELETE", "/faults").first, 200);
  EXPECT_EQ(Ping("d0-m1"), grpc::StatusCode::OK);
}

TEST_F(ControlServerTest, RefusesBadRequestsWithTheReason) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Each body has a single fault, so the expected text shows which check refused it. The misspelt
  // key "cod" must be an error: were it ignored, the caller would get a rule without the code
  // asked for.
  const Case kCases[] = {
      {R"({"machine": "d0-m0", "method": "PingService/GetPong", "cod": 14})", "unknown key cod"},
      {R"({"machine": "d7-m0", "method": "PingService/GetPong", "code": 14})", "no machine d7-m0"},
      {R"({"machine": "d0-m0", "method": "PingService/Ping", "code": 14})", "no method PingService/Ping"},
      {R"({"machine": "d0-m0", "method": "PingService/GetPong", "code": "DOWN"})", "DOWN is not a known name"},
      {R"({"machine": "d0-m0", "method": "PingService/GetPong", "delay_ms": -5})", "is negative"},
      {"not json", "fault rule: [json.exception.parse_error"},
  };
  for (const Case& c : kCases) {
    auto [status, body] = Send("POST", "/faults", c.body);
    EXPECT_EQ(status, 400) << c.body;
    // Looks for a part of the message, because the rest can hold detail from the JSON library,
    // such as the position of a parse error.
    EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << body;
  }
  EXPECT_EQ(Send("GET", "/no/such/route").first, 404);
}

TEST_F(ControlServerTest, ShapesTheRepliesOfOneMethod) {
  // One set of stubs serves the whole test. Rules posted later still affect it, so a change of
  // rules needs no new connection.
  AgentStubs agent = AgentTo(*fleet_, "d0-m0");
  ASSERT_EQ(Send("POST", "/faults", R"({"machine": "d0-m0", "method": "GatewayService/State",
                                        "omit": ["gw_links", "sync.ports[S1]"]})")
                .first,
            200);
  yorngrpc::GatewayStatusReply gateway;
  ASSERT_TRUE(agent.gateway->State(CallContext().get(), {}, &gateway).ok());
  // The first path, "gw_links", drops a whole field. The second, "sync.ports[S1]", goes into the
  // sync message and drops one key of its ports map, leaving the other seven. Fields that no path
  // names, such as spbs, stay complete.
  EXPECT_FALSE(gateway.has_gw_links());
  EXPECT_EQ(gateway.sync().ports().size(), 7U);
  EXPECT_FALSE(gateway.sync().ports().contains("S1"));
  EXPECT_EQ(gateway.spbs().qcus().size(), 4U);

  ASSERT_EQ(Send("POST", "/faults", R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus",
                                        "omit": ["qcus[qcu_hw_id=2]", "qcus[qcu_hw_id=1].links[id=2A]"]})")
                .first,
            200);
  yorngrpc::QCUStatusReply status;
  ASSERT_TRUE(agent.qcu->GetQCUStatus(CallContext().get(), {}, &status).ok());
  // In a repeated field an element is picked by field=value, not by position. Of the QCUs 0 to 3,
  // number 2 is dropped and the rest close up, so index 2 now holds QCU 3. QCU 1 has lost link 2A
  // and shows 9 links, while QCU 0 keeps all 10.
  ASSERT_EQ(status.qcus_size(), 3);
  EXPECT_EQ(status.qcus(2).qcu_hw_id(), 3U);
  EXPECT_EQ(status.qcus(1).links_size(), 9);
  EXPECT_EQ(status.qcus(0).links_size(), 10);

  // A machine whose staged reset never ends.
  ASSERT_EQ(Send("POST", "/faults", R"({"machine": "d0-m0", "method": "QcuService/Reset",
                                        "reply": {"has_more_reset_stages": true}})")
                .first,
            200);
  EXPECT_TRUE(FirstResetStageOfQcu0HasMore(agent));

  auto [listed, rules] = Send("GET", "/faults");
  ASSERT_EQ(listed, 200);
  // Rules for different methods of one machine stand side by side and are listed in the order they
  // were posted: State, GetQCUStatus, Reset.
  ASSERT_EQ(rules.size(), 3U);
  EXPECT_EQ(rules[0]["omit"], nlohmann::json({"gw_links", "sync.ports[S1]"}));
  EXPECT_EQ(rules[2]["method"], "QcuService/Reset");
  // The double braces matter: nlohmann::json turns a list of pairs that each start with a string
  // into an object, while the plain list of strings compared with "omit" above becomes an array.
  EXPECT_EQ(rules[2]["reply"], nlohmann::json({{"has_more_reset_stages", true}}));
}

TEST_F(ControlServerTest, RefusesShapesThatDoNotFitTheReply) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Shaping is checked against the reply type when the rule is posted, not when a call arrives.
  // That is why "*" is refused, as it names no single type, and why a code and a shape exclude
  // each other: a failed call returns no reply.
  const Case kCases[] = {
      {R"({"machine": "d0-m0", "method": "*", "omit": ["qcus"]})", "only the reply of one method can be shaped"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "code": 14, "omit": ["qcus"]})",
       "has no reply to shape"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "omit": ["qcu"]})",
       R"(omit "qcu": QCUStatusReply has no field qcu)"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "omit": ["qcus[hw=1]"]})",
       "qcus cannot be selected by hw"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "omit": ["qcus[2]"]})",
       "select elements of qcus by field=value"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "reply": {"qcus": 3}})",
       "reply is no QCUStatusReply"},
      {R"({"machine": "d0-m0", "method": "QcuService/GetQCUStatus", "reply": [1]})", "rule.reply: is not an object"},
  };
  for (const Case& c : kCases) {
    auto [status, body] = Send("POST", "/faults", c.body);
    EXPECT_EQ(status, 400) << c.body;
    EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << body;
  }
  // None of the refused rules was stored, not even in part.
  EXPECT_EQ(Send("GET", "/faults").second, nlohmann::json::array());
}

TEST_F(ControlServerTest, StopsAndStartsListeners) {
  ASSERT_EQ(Send("POST", "/machines/d0-m1/stop").first, 200);
  auto [status, machines] = Send("GET", "/machines");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(machines.size(), 2U);
  EXPECT_EQ(machines[1]["id"], "d0-m1");
  // A stopped machine stays in the list and keeps its port number, so clients can find it at the
  // same address after the start.
  EXPECT_EQ(machines[1]["listening"], false);
  EXPECT_EQ(machines[1]["port"], *fleet_->Port("d0-m1"));
  EXPECT_EQ(Ping("d0-m1"), grpc::StatusCode::UNAVAILABLE);
  ASSERT_EQ(Send("POST", "/machines/d0-m1/start").first, 200);
  EXPECT_EQ(Ping("d0-m1"), grpc::StatusCode::OK);
  // Changing an unknown machine is a bad request, 400; reading one with GET /machines/d9-m9 gives
  // 404, as a later test shows.
  EXPECT_EQ(Send("POST", "/machines/d9-m9/stop").first, 400);
}

TEST_F(ControlServerTest, ServesTheJournalFiltered) {
  Ping("d0-m0");
  Ping("d0-m1");
  Ping("d0-m1");
  // The filter accepts the method as gRPC writes it on the wire, with a leading slash and package,
  // though entries report it in the short form.
  auto [status, journal] = Send("GET", "/journal?machine=d0-m1&method=/yorngrpc.PingService/GetPong");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(journal.size(), 2U);
  // Sequence numbers run across the whole fleet, not per machine: the ping to d0-m0 took 1, so the
  // first entry of d0-m1 has 2.
  EXPECT_EQ(journal[0]["seq"], 2);
  EXPECT_EQ(journal[1]["method"], "PingService/GetPong");
  // "after" excludes the number given: of the entries 1, 2 and 3, only 3 is left. Passing the last
  // number seen therefore continues without a repeat.
  EXPECT_EQ(Send("GET", "/journal?after=2").second.size(), 1U);
  auto [limited_status, limited] = Send("GET", "/journal?after=0&limit=2");
  ASSERT_EQ(limited_status, 200);
  ASSERT_EQ(limited.size(), 2U);
  // The limit keeps the oldest entries that match, here 1 and 2, so a reader can page forward by
  // sending the last number as the next "after".
  EXPECT_EQ(limited[1]["seq"], 2);
  // Numbers must be plain digits: words and signs are refused, as are a limit of 0 and a value too
  // large for 64 bits, rather than being replaced by a default.
  for (const char* query : {"after=two", "after=-1", "after=+1", "limit=0", "limit=99999999999999999999999"}) {
    EXPECT_EQ(Send("GET", std::string("/journal?") + query).first, 400) << query;
  }
  auto [status_code, journal_status] = Send("GET", "/journal/status");
  ASSERT_EQ(status_code, 200);
  // Still 3 after several control requests: the journal holds the calls made to the machines, not
  // those made to this endpoint.
  EXPECT_EQ(journal_status["entries"], 3);
  EXPECT_EQ(journal_status["last_seq"], 3);
  EXPECT_GT(journal_status["bytes"].get<size_t>(), 0U);
  EXPECT_EQ(journal_status["memory_limit"], Journal::kDefaultMemoryLimit);
  EXPECT_EQ(journal_status["file_error"], nullptr);
  EXPECT_EQ(Send("DELETE", "/journal").first, 200);
  EXPECT_EQ(Send("GET", "/journal").second, nlohmann::json::array());
}

TEST_F(ControlServerTest, OverridesWhatAMachineReportsAboutItself) {
  ASSERT_EQ(Send("POST", "/machines/d0-m1/override",
                 R"({"version": "2.5.0", "platform": 9, "platform_attributes": {"power_profile": "turbo"}})")
                .first,
            200);
  AgentStubs agent = AgentTo(*fleet_, "d0-m1");
  yorngrpc::VersionReply version;
  ASSERT_TRUE(agent.version->GetVersion(CallContext().get(), {}, &version).ok());
  EXPECT_EQ(version.version(), "2.5.0");
  yorngrpc::InfoReply info;
  ASSERT_TRUE(agent.info->GetInfo(CallContext().get(), {}, &info).ok());
  // The platform can be given as a number, as here, or by name, as in the second override below.
  EXPECT_EQ(info.platform(), 9);
  EXPECT_EQ(info.yorn_version(), "2.5.0");
  EXPECT_EQ(info.platform_attributes().at("power_profile"), "turbo");
  ASSERT_EQ(Send("POST", "/machines/d0-m1/override", R"({"platform": "qcum-p1"})").first, 200);
  ASSERT_TRUE(agent.info->GetInfo(CallContext().get(), {}, &info).ok());
  EXPECT_EQ(info.platform(), yorngrpc::PT_QCUM_P1);
  // An override changes just the keys it carries: the second request set the platform, and the
  // version from the first is still there.
  EXPECT_EQ(info.yorn_version(), "2.5.0");
}

TEST_F(ControlServerTest, ChangesWhatFaultScenariosNeedWhileTheFleetRuns) {
  ASSERT_EQ(Send("POST", "/machines/d0-m0/override",
                 R"({"clock_offset_seconds": -30, "discovery_mode": "DM_ZRDA", "reset_stages": 1,
                     "nics": [{"name": "eth1", "mac": "02:1a:3b:4c:5d"},
                              {"name": "ens1f0", "rdma": true, "pfc_classes": [1, 0, 2, 3, 4, 5, 6]}]})")
                .first,
            200);
  ASSERT_EQ(Send("POST", "/machines/d0-m0/qcus/1", R"({"firmware_version": "2.0.0", "silicon_id": "SIMQ-X"})").first,
            200);
  AgentStubs agent = AgentTo(*fleet_, "d0-m0");
  yorngrpc::InfoReply info;
  ASSERT_TRUE(agent.info->GetInfo(CallContext().get(), {}, &info).ok());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The machine's clock runs 30 s behind the host's. The 5 s of tolerance cover whole-second
  // rounding and the time between the reply and the reading of the local clock.
  EXPECT_NEAR(static_cast<double>(info.current_time()), static_cast<double>(now.count() - 30), 5.0);
  EXPECT_EQ(info.discovery_mode(), yorngrpc::DM_ZRDA);
  EXPECT_EQ(info.qcus(1).firmware_version(), "2.0.0");
  EXPECT_EQ(info.qcus(1).silicon_id(), "SIMQ-X");
  // The change to QCU 1 left its other fields alone, and QCU 0 keeps the firmware version it had.
  EXPECT_EQ(info.qcus(1).num_tiles(), 1472U);
  EXPECT_EQ(info.qcus(0).firmware_version(), "1.9.3");

  yorngrpc::NetInterfaceStatusReply nics;
  ASSERT_TRUE(agent.status->GetNetInterfaceStatus(CallContext().get(), {}, &nics).ok());
  ASSERT_EQ(nics.network_interfaces_size(), 2);
  EXPECT_EQ(nics.network_interfaces(0).name(), "eth1");
  // The address arrives as raw bytes, five as in the request, with no padding to six. The literal
  // holds no zero byte, so building the string from a C string loses nothing.
  EXPECT_EQ(nics.network_interfaces(0).mac_address(), std::string("\x02\x1a\x3b\x4c\x5d"));
  yorngrpc::PfcNetInterfaceStatusReply pfc;
  ASSERT_TRUE(agent.status->GetPfcNetInterfaceStatus(CallContext().get(), {}, &pfc).ok());
  // Of the two interfaces only ens1f0 has "rdma" set, and it alone is listed here. Its classes
  // keep the order of the request, which starts with 1 rather than 0.
  ASSERT_EQ(pfc.pfc_network_interfaces_size(), 1);
  EXPECT_EQ(pfc.pfc_network_interfaces(0).pfc_capable_traffic_classes().size(), 7);
  EXPECT_EQ(pfc.pfc_network_interfaces(0).pfc_capable_traffic_classes(0), 1U);

  // With "reset_stages" at 1 the first stage is also the last, so no more are announced.
  EXPECT_FALSE(FirstResetStageOfQcu0HasMore(agent));

  auto [status, machine] = Send("GET", "/machines/d0-m0");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(machine["id"], "d0-m0");
  EXPECT_EQ(machine["clock_offset_seconds"], -30);
  EXPECT_EQ(machine["nics"][0]["mac"], "02:1a:3b:4c:5d");
  EXPECT_EQ(machine["qcus"][1]["silicon_id"], "SIMQ-X");
  EXPECT_EQ(Send("GET", "/machines/d9-m9").first, 404);

  // A refused change changes nothing.
  for (const char* body : {R"({"clock_offset_seconds": 9223372036854775807})", R"({"reset_stages": 0})",
                           R"({"nics": [{"name": "eth0", "mac": "zz"}]})", R"({"id": "d0-m7"})"}) {
    EXPECT_EQ(Send("POST", "/machines/d0-m0/override", body).first, 400) << body;
  }
  // Compares the whole description with the one read before the refused requests, so a change
  // applied in part would show in any field listed there.
  EXPECT_EQ(Send("GET", "/machines/d0-m0").second, machine);
}

TEST_F(ControlServerTest, ForcesTheStatesOfAQcu) {
  ASSERT_EQ(Send("POST", "/machines/d0-m0/qcus/2",
                 R"({"attach_state": "ATTACH_STATE_ERROR_ATTACH", "config_state": 4,
                     "service_state": "STATE_INITIALIZING", "attributes": {"qcu error state": "ecc errors"}})")
                .first,
            200);
  AgentStubs agent = AgentTo(*fleet_, "d0-m0");
  yorngrpc::QCUStatusReply status;
  ASSERT_TRUE(agent.qcu->GetQCUStatus(CallContext().get(), {}, &status).ok());
  EXPECT_EQ(status.qcus(2).status().attach_state(), yorngrpc::QCUStatus::ATTACH_STATE_ERROR_ATTACH);
  // 4 in the request is CONFIGURE_STATE_READY: states are accepted by number or by their full enum
  // name.
  EXPECT_EQ(status.qcus(2).status().config_state(), yorngrpc::CONFIGURE_STATE_READY);
  yorngrpc::ServiceStatusReply services;
  ASSERT_TRUE(agent.service->GetStatus(CallContext().get(), {}, &services).ok());
  EXPECT_EQ(services.service_statuses().at(2), yorngrpc::ServiceStatusReply::STATE_INITIALIZING);
  yorngrpc::QcuAttributesReply attributes;
  ASSERT_TRUE(agent.info->GetQcuAttributes(CallContext().get(), {}, &attributes).ok());
  EXPECT_EQ(attributes.qcu_attributes().at(2).attributes().at("qcu error state"), "ecc errors");

  // null removes the forced state, which differs from leaving the key out. The reply message is
  // reused below; parsing clears it first, so the empty map is the new answer and not a leftover.
  ASSERT_EQ(Send("POST", "/machines/d0-m0/qcus/2", R"({"service_state": null})").first, 200);
  ASSERT_TRUE(agent.service->GetStatus(CallContext().get(), {}, &services).ok());
  EXPECT_TRUE(services.service_statuses().empty());
  // The machine's QCUs are 0 to 3. The body is an empty object, so the QCU number is the one thing
  // that can be refused.
  EXPECT_EQ(Send("POST", "/machines/d0-m0/qcus/7", "{}").first, 400);
  // "READY" is refused: the enum's name is CONFIGURE_STATE_READY, and a shortened form is not
  // accepted.
  EXPECT_EQ(Send("POST", "/machines/d0-m0/qcus/2", R"({"config_state": "READY"})").first, 400);
}

TEST_F(ControlServerTest, SetsLinkBehaviourCablesAndPortStatus) {
  EXPECT_EQ(Send("POST", "/machines/d0-m0/qcus/0/links/2A", R"({"behaviour": "fails_after_polls", "polls": 3})").first,
            200);
  EXPECT_EQ(Send("POST", "/machines/d0-m0/qcus/0/links/4D", R"({"behaviour": "degraded"})").first, 400);
  EXPECT_EQ(Send("POST", "/machines/d0-m0/gateway-links/L1", R"({"behaviour": "never_trains"})").first, 200);
  EXPECT_EQ(Send("POST", "/machines/d0-m0/gateway-links/L1", R"({"behaviour": "sometimes"})").first, 400);

  auto [status, cables] = Send("GET", "/cables");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(cables[0]["kind"], "qcu_link");
  EXPECT_EQ(cables[0]["a"], nlohmann::json({{"machine", "d0-m0"}, {"port", 5}}));
  EXPECT_EQ(cables[0]["plugged"], true);
  // The 0 in the path is the cable's index in the /cables list. "plugged" applies to the cable as
  // a whole, while "end" selects whose record is changed.
  ASSERT_EQ(Send("POST", "/cables/0", R"({"plugged": false, "end": "b", "record": {"serial_number": "X1"}})").first,
            200);
  nlohmann::json changed = Send("GET", "/cables").second[0];
  EXPECT_EQ(changed["plugged"], false);
  EXPECT_EQ(changed["b_record"]["serial_number"], "X1");
  // The record is merged, not replaced: end b has a new serial number but keeps its length, and
  // end a is untouched.
  EXPECT_EQ(changed["b_record"]["length"], "0.5");
  EXPECT_NE(changed["a_record"]["serial_number"], "X1");
  EXPECT_EQ(Send("POST", "/cables/99", R"({"plugged": true})").first, 400);

  ASSERT_EQ(Send("POST", "/machines/d0-m0/port-status", R"({"mode": "empty"})").first, 200);
  AgentStubs agent = AgentTo(*fleet_, "d0-m0");
  yorngrpc::PortStatusRequest request;
  request.set_request_type(yorngrpc::PORTS_BY_JSON);
  yorngrpc::PortStatusReply ports;
  // "empty" gives a successful reply without ports, not a failed call, so the status must be
  // checked apart from the count.
  ASSERT_TRUE(agent.status->GetPortStatus(CallContext().get(), request, &ports).ok());
  EXPECT_EQ(ports.ports_size(), 0);
  EXPECT_EQ(Send("POST", "/machines/d0-m0/port-status", R"({"mode": "broken"})").first, 400);
}

// Sends `request` as it is over a fresh connection and returns what comes
// back until the server closes it or 10 s pass.
std::string RawHttp(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  // Without this limit a server that keeps the connection open would block the test for good. The
  // limit applies to each read anew.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // The loop ends when read returns 0, as the server has closed, or -1, as on a time-out. What
    // arrived before is returned in both cases; a failed connect or a short write returns an empty
    // string.
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

TEST_F(ControlServerTest, PostWithoutABodyIsAnsweredAtOnce) {
  // As `curl -X POST` sends it: no Content-Length, and the connection kept.
  auto start = std::chrono::steady_clock::now();
  // "Connection: close" makes the server end the connection after its reply, which ends the read
  // loop in RawHttp without waiting for the time-out.
  std::string reply =
      RawHttp(control_->port(), "POST /machines/d0-m1/stop HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // A server that waited for a body would answer "400 Bad Request", and
  // only once its 5 s read time-out had passed: the reply shows the fault,
  // so the bound on the time can leave room for a loaded machine.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  // Asks the fleet directly, to show that the stop took effect and was not merely answered with
  // 200.
  EXPECT_FALSE(fleet_->Machines()[1].listening);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(ControlServerTest, AnExistingClientReconnectsOnceTheMachineStartsAgain) {
  // The agent connection's back-off: 1 s at first.
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10000);
  // By default gRPC channels in one process can share connections to the same address, and with
  // them the back-off state. A pool of its own keeps this channel's timing independent of the
  // other stubs.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = yorngrpc::PingService::NewStub(
      grpc::CreateCustomChannel(*fleet_->Address("d0-m1"), grpc::InsecureChannelCredentials(), arguments));
  yorngrpc::PongMessage reply;
  // Connects the channel before the stop, so that the rest of the test is about reconnecting and
  // not about a first connection.
  ASSERT_TRUE(stub->GetPong(CallContext().get(), {}, &reply).ok());
  ASSERT_EQ(control_->Post("/machines/d0-m1/stop"), 200);
  EXPECT_EQ(stub->GetPong(CallContext().get(), {}, &reply).error_code(), grpc::StatusCode::UNAVAILABLE);
  ASSERT_EQ(control_->Post("/machines/d0-m1/start"), 200);
  auto started = std::chrono::steady_clock::now();
  // While the channel waits out its back-off, calls fail at once instead of waiting, hence the
  // short sleep between tries. The 4 s leave room for the first waits, which start at 1 s, but
  // stay below the 10 s maximum.
  while (!stub->GetPong(CallContext().get(), {}, &reply).ok()) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "not back within its back-off";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ControlServerTest, RefusesWhatIsNotUtf8OrOutOfRange) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string error;
  };
  // The byte 0xFF occurs nowhere in valid UTF-8; the body that holds it is an ordinary literal
  // because a raw one would not turn \xff into a byte. The numbers lie just past a limit or far
  // beyond it: 4294967296 is 2 to the power of 32 and would become QCU 0 if cut to 32 bits, and
  // port 70000 would become 4464 if cut to 16.
  const Case kCases[] = {
      {"POST", "/machines/d0-m%FF/stop", "", "the request's path or parameters are not valid UTF-8"},
      {"GET", "/journal?machine=d0-m%FF", "", "the request's path or parameters are not valid UTF-8"},
      {"POST", "/faults", "{\"machine\": \"d0-m0\xff\", \"method\": \"*\"}",
       "fault rule: the document is not valid UTF-8"},
      {"POST", "/faults", R"({"machine": "d0-m0", "method": "*", "delay_ms": 9223372036854775807})",
       "fault rule: rule.delay_ms: is more than 86400000"},
      {"POST", "/faults", R"({"machine": "d0-m0", "method": "*", "times": -1})",
       "fault rule: rule.times: is out of range"},
      {"POST", "/announce", R"({"machine": "d0-m0", "group": "239.81.67.85:70000"})",
       "announcement: announcement.group: is not address:port with a port from 1 to 65535"},
      {"POST", "/announce", R"({"machine": "d0-m0", "group": "239.81.67.85:-1"})",
       "announcement: announcement.group: is not address:port with a port from 1 to 65535"},
      {"POST", "/machines/d0-m0/qcus/4294967296", "{}", "4294967296 is out of range"},
  };
  for (const Case& c : kCases) {
    auto [status, body] = Send(c.method, c.path, c.body);
    EXPECT_EQ(status, 400) << c.path << " " << c.body;
    // Compares the whole message, unlike the tests above: it must name the document and the field
    // at fault.
    EXPECT_EQ(body["error"], c.error) << c.path << " " << c.body;
  }
}

// Needs no fixture, since it starts the servers itself. The first takes a free port through port 0
// and is still alive when the second asks for the same one, so the second start must return an
// error.
TEST(ControlServerPortTest, RefusesAPortInUse) {
  auto fleet = StartGeneratedFleet(1, 1);
  ASSERT_NE(fleet, nullptr);
  auto first = ControlServer::Start(*fleet, "127.0.0.1", 0);
  ASSERT_TRUE(first);
  auto second = ControlServer::Start(*fleet, "127.0.0.1", (*first)->port());
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace qavo::yornsim
