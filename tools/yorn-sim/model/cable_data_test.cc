// The cable data of the OSFP cages as clients read it over gRPC: both ends of
// a cable report the same record but for the cage's own names, and the
// cabling faults set from outside show in it.
#include "yorn-sim/model/cable_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "yorn-sim/control/overrides.h"
#include "yorn-sim/test_support.h"

namespace qavo::yornsim {
namespace {

// Starts a fresh generated fleet for each test and reads it as a client would, over gRPC. Tests
// that need a fault set it straight on the fleet's model and then ask again. As gtest builds a new
// fixture object for each test, a fault set in one never reaches the next.
class CableDataTest : public testing::Test {
 protected:
  void SetUp() override {
    fleet_ = StartGeneratedFleet(2, 2);
    // A fatal failure here makes gtest skip the test body, so no test dereferences a null fleet_.
    ASSERT_NE(fleet_, nullptr);
  }

  yorngrpc::PortStatusReply PortStatus(const std::string& machine, yorngrpc::PortStatusRequestType type) {
    auto stub = StubTo<yorngrpc::StatusService>(*fleet_, machine);
    yorngrpc::PortStatusRequest request;
    request.set_request_type(type);
    yorngrpc::PortStatusReply reply;
    grpc::Status status = stub->GetPortStatus(CallContext().get(), request, &reply);
    // The function returns a value, so it can't use a fatal ASSERT; a failed call is recorded and
    // the caller goes on with whatever the reply holds.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  // The JSON records of a machine's cages, by pretty name.
  std::map<std::string, nlohmann::json> Records(const std::string& machine) {
    yorngrpc::PortStatusReply reply = PortStatus(machine, yorngrpc::PORTS_BY_JSON);
    EXPECT_EQ(reply.ports_size(), 1);
    std::map<std::string, nlohmann::json> records;
    // The check above doesn't stop the function, so this return keeps ports(0) from being read on
    // an empty reply.
    if (reply.ports_size() == 0) return records;
    nlohmann::json document = nlohmann::json::parse(reply.ports(0).cable_data());
    EXPECT_EQ(document.size(), 10U);
    // Two records of the same name would collapse into one map entry, which is why the count is
    // checked on the array itself.
    for (const nlohmann::json& record : document) records[record["pretty_name"]] = record;
    return records;
  }

  // Takes the record by value, so erasing the cage's own names leaves the caller's copy whole.
  static nlohmann::json Unnamed(nlohmann::json record) {
    record.erase("name");
    record.erase("pretty_name");
    return record;
  }

  std::unique_ptr<Fleet> fleet_;
};

TEST_F(CableDataTest, BothEndsOfACableReportTheSameRecord) {
  std::map<std::string, nlohmann::json> lower = Records("d0-m0");
  std::map<std::string, nlohmann::json> upper = Records("d0-m1");
  // d0-m0's cages 5..8 (ClusterPortU1..U4) are cabled to d0-m1's 1..4.
  for (int k = 1; k <= 4; ++k) {
    // For k = 1 this pairs cage 5 of d0-m0 with cage 1 of d0-m1.
    const nlohmann::json& x = lower["ClusterPortU" + std::to_string(k)];
    const nlohmann::json& y = upper["ClusterPortL" + std::to_string(k)];
    EXPECT_EQ(x["present"], "true");
    EXPECT_EQ(Unnamed(x), Unnamed(y)) << k;
    EXPECT_NE(x["name"], y["name"]);
  }
  // Two different cables must differ, otherwise one constant record for every cage would pass the
  // loop above.
  EXPECT_NE(Unnamed(lower["ClusterPortU1"]), Unnamed(lower["ClusterPortU2"]));
  const nlohmann::json& model = lower["ClusterPortU1"]["model"];
  EXPECT_EQ(model["cable_type"], "copper");
  EXPECT_EQ(model["length_copper"], "0.5");
  EXPECT_EQ(model["error_code"], "0");
  EXPECT_FALSE(lower["ClusterPortU1"]["serialnumber"].get<std::string>().empty());
  // d0-m0's gateway cages: cage 9 to d1-m0, cage 10 from d1-m0.
  EXPECT_EQ(Unnamed(lower["GwPortL"]), Unnamed(Records("d1-m0")["GwPortU"]));
  // The bottom machine of a mesh has nothing in its lower cages.
  EXPECT_EQ(lower["ClusterPortL1"]["present"], "false");
  // An empty cage keeps its serialnumber key, with an empty text as the value.
  EXPECT_EQ(lower["ClusterPortL1"]["serialnumber"], "");
}

// This request form gives one port entry per cage, each holding a single JSON object, where the
// JSON form gives one entry holding an array. Both must carry the same records.
TEST_F(CableDataTest, PortsByFilesCarryOneRecordPerCage) {
  yorngrpc::PortStatusReply reply = PortStatus("d0-m1", yorngrpc::PORTS_BY_FILES);
  // Fatal, because ports(0) and ports(9) are read below.
  ASSERT_EQ(reply.ports_size(), 10);
  std::map<std::string, nlohmann::json> records = Records("d0-m1");
  for (const yorngrpc::PortStatus& port : reply.ports()) {
    nlohmann::json record = nlohmann::json::parse(port.cable_data());
    EXPECT_EQ(record, records[record["pretty_name"]]);
  }
  EXPECT_EQ(reply.ports(0).port_id(), yorngrpc::OSFP_QCU_LINK_1);
  EXPECT_EQ(reply.ports(9).port_id(), yorngrpc::OSFP_GW_LINK_2);
}

// Cable 0 runs from cage 5 of d0-m0 to cage 1 of d0-m1. The last check shows that the neighbouring
// cable stays plugged in.
TEST_F(CableDataTest, RemovedCableLeavesBothCagesEmpty) {
  ASSERT_TRUE(PlugCable(fleet_->model(), 0, false));
  EXPECT_EQ(Records("d0-m0")["ClusterPortU1"]["present"], "false");
  EXPECT_EQ(Records("d0-m1")["ClusterPortL1"]["present"], "false");
  EXPECT_EQ(Records("d0-m1")["ClusterPortL2"]["present"], "true");
}

TEST_F(CableDataTest, AlteredRecordShowsAtItsEndOnly) {
  auto cable = CableStateOf(fleet_->model(), 0);
  ASSERT_TRUE(cable);
  // Starting from a copy of the cable's record means that only the four fields set below differ
  // from what the other end reports.
  CableRecord record = cable->a_record;
  record.serial_number = "SWAPPED";
  record.type = "optical";
  record.length = "3";
  record.error_code = "2";
  ASSERT_TRUE(SetCableRecord(fleet_->model(), 0, CableEnds::kB, record));
  nlohmann::json x = Records("d0-m0")["ClusterPortU1"];
  nlohmann::json y = Records("d0-m1")["ClusterPortL1"];
  EXPECT_EQ(y["serialnumber"], "SWAPPED");
  // The agent's word for the type differs from the record's: "optical" is reported as "optic". The
  // type also picks the length field, so "3" shows in length_smf and length_copper is empty.
  EXPECT_EQ(y["model"]["cable_type"], "optic");
  EXPECT_EQ(y["model"]["length_smf"], "3");
  EXPECT_EQ(y["model"]["length_copper"], "");
  EXPECT_EQ(y["model"]["error_code"], "2");
  EXPECT_NE(x["serialnumber"], "SWAPPED");
  EXPECT_EQ(x["model"]["error_code"], "0");
}

TEST_F(CableDataTest, PortStatusOverridesEmptyOrSpoilTheReply) {
  ASSERT_TRUE(SetPortStatus(fleet_->model(), "d0-m0", PortStatusMode::kEmpty));
  EXPECT_EQ(PortStatus("d0-m0", yorngrpc::PORTS_BY_JSON).ports_size(), 0);
  EXPECT_EQ(PortStatus("d0-m0", yorngrpc::PORTS_BY_FILES).ports_size(), 0);
  ASSERT_TRUE(SetPortStatus(fleet_->model(), "d0-m0", PortStatusMode::kMalformed, "[{\"present\": tr"));
  // Read through PortStatus, because Records would try to parse this cut-off text.
  yorngrpc::PortStatusReply malformed = PortStatus("d0-m0", yorngrpc::PORTS_BY_JSON);
  ASSERT_EQ(malformed.ports_size(), 1);
  EXPECT_EQ(malformed.ports(0).cable_data(), "[{\"present\": tr");
  ASSERT_TRUE(SetPortStatus(fleet_->model(), "d0-m0", PortStatusMode::kNormal));
  // Returning to normal mode brings back all ten records, so the overrides hid the cable data
  // without destroying it.
  EXPECT_EQ(Records("d0-m0").size(), 10U);
}

TEST_F(CableDataTest, RefusesAnUndefinedRequestType) {
  auto stub = StubTo<yorngrpc::StatusService>(*fleet_, "d0-m0");
  yorngrpc::PortStatusReply reply;
  // The braces pass a request whose type was never set, which the service must refuse rather than
  // treat as one of the two forms.
  EXPECT_EQ(stub->GetPortStatus(CallContext().get(), {}, &reply).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

}  // namespace
}  // namespace qavo::yornsim
