// The traffic diagnostics against a simulated fleet: the stored partition
// named by allocation and identifier gets its traffic begun, read and run
// on its machines; refusals and agent errors come back unchanged.
#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>

#include "model/error_kinds.h"
#include "qavodiag.pb.h"
#include "testing/fleet/fleet_server_handler_testing.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_handler_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using ::testing::SizeIs;
using Record = yorngrpc::TrafficQcuStatus;

// Request occurs only as the return type, so it can't be deduced and each call has to spell it
// out. A message with these two string setters fits, which lets one helper serve the three
// handlers.
template <typename Request>
Request Naming(const std::string& allocation, const std::string& partition) {
  Request request;
  request.set_allocation_id(allocation);
  request.set_partition_id(partition);
  return request;
}

// The stored cluster c1 of the fleet's machine d0-m0, its allocation al1
// and, in it, the partition p1 of QCUs 0 and 1, not configured.
class TrafficHandlersTest : public test::FleetHandlerTest {
 protected:
  // The records go in from the cluster to its allocations to the partition, so that each one names
  // only records stored before it.
  void SetUp() override {
    // Runs end at once, as the server polls without waiting.
    yornsim::FleetSpec fleet = test::GeneratedFleet(1, 1);
    fleet.machines.front().traffic_delay_ms = 0;
    // A fatal assertion inside a helper ends only the helper. The wrapper makes SetUp end too, so
    // that nothing below runs against a server that did not start. The fleet passed here already
    // has its delay set to zero.
    ASSERT_NO_FATAL_FAILURE(StartServer(fleet));
    StateDocument document = test::StoredFleetDocument(1, 1, AllocationID("al1"));
    ASSERT_TRUE(store_->InsertCluster(ClusterID("c1"), document.clusters[ClusterID("c1")]));
    ASSERT_TRUE(store_->InsertAllocation(AllocationID("al1"), test::Allocation({"d0-m0"}, "c1")));
    // al2 is a known allocation without machines and without p1. Asking for p1 in it therefore
    // fails on the partition, not on the allocation.
    ASSERT_TRUE(store_->InsertAllocation(AllocationID("al2"), test::Allocation({}, "c1")));
    ASSERT_TRUE(store_->InsertPartition({AllocationID("al1"), PartitionID("p1")},
                                        test::ResolvablePartition("c1", "al1", yorngrpc::PS_ERROR)));
    // The tests count journal entries, so whatever the setup itself sent to the machines is
    // dropped here.
    fleet_->journal().Clear();
  }
};

TEST_F(TrafficHandlersTest, BeginStatusAndRunReachTheNamedPartitionsQcus) {
  ASSERT_TRUE(server().BeginTraffic(Context::Background(), Naming<yorngrpc::DiagBeginTrafficRequest>("al1", "p1")));
  // ElementsAre pins the number and the order of the requests: two for the one machine, one for
  // each QCU. The second belongs to QCU 0, whose zero-valued fields are left out of the text.
  EXPECT_THAT(RequestsOf("TrafficService/Configure"),
              testing::ElementsAre(R"(d0-m0 {"dnc":1,"num_qcus":2,"qcu_hw_id":1})", R"(d0-m0 {"num_qcus":2})"));

  const Result<yorngrpc::DiagGetTrafficStatusReply> status =
      server().GetTrafficStatus(Context::Background(), Naming<yorngrpc::DiagGetTrafficStatusRequest>("al1", "p1"));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_THAT(status->status().qcus(), SizeIs(2));

  // The QCUs were never configured, so their runs fail; that is a status,
  // not an error.
  const Result<yorngrpc::DiagRunTrafficReply> run =
      server().RunTraffic(Context::Background(), Naming<yorngrpc::DiagRunTrafficRequest>("al1", "p1"));
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_THAT(run->status().qcus(), SizeIs(2));
  EXPECT_EQ(run->status().qcus(0).state(), Record::FAILED);
  EXPECT_EQ(run->status().qcus(1).state(), Record::FAILED);
  // The journal was last cleared in SetUp, so these six requests are the total over all three
  // calls above; a further traffic call in this test would have to be added to the count.
  EXPECT_EQ(Received("d0-m0", "TrafficService/Stop"), 3u * 2u);
}

TEST_F(TrafficHandlersTest, AQcuWithoutARecordIsSentAsAnEmptyOne) {
  yornsim::FaultRule rule;
  rule.machine = "d0-m0";
  rule.method = "TrafficService/GetStatus";
  // The agent's call still succeeds. Only the status of QCU 0 is cut out of its reply, so the
  // handler sees a QCU without a record and not an error.
  rule.shape.omit = {"qcus[qcu_hw_id=0].status"};
  ASSERT_TRUE(fleet_->SetFault(rule));
  const Result<yorngrpc::DiagGetTrafficStatusReply> status =
      server().GetTrafficStatus(Context::Background(), Naming<yorngrpc::DiagGetTrafficStatusRequest>("al1", "p1"));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_THAT(status->status().qcus(), SizeIs(2));
  // A size of zero means that no field is set. The missing record keeps its place in the list, so
  // index 1 below is still QCU 1.
  EXPECT_EQ(status->status().qcus(0).ByteSizeLong(), 0u);
  EXPECT_EQ(status->status().qcus(1).state(), Record::READY);
}

TEST_F(TrafficHandlersTest, ErrorsComeBackUnchanged) {
  SetFault("d0-m0", "TrafficService/GetStatus", grpc::StatusCode::UNAVAILABLE);
  const Result<yorngrpc::DiagGetTrafficStatusReply> status =
      server().GetTrafficStatus(Context::Background(), Naming<yorngrpc::DiagGetTrafficStatusRequest>("al1", "p1"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), grpc::StatusCode::UNAVAILABLE);

  const Result<yorngrpc::DiagRunTrafficReply> run =
      server().RunTraffic(Context::Background(), Naming<yorngrpc::DiagRunTrafficRequest>("al1", "p1"));
  ASSERT_FALSE(run);
  // RunTraffic reads the status too, so the GetStatus fault set above fails it as well, here with
  // the failed step put in front of the agent's error.
  EXPECT_THAT(run.error().message(),
              testing::StartsWith("unable to get traffic status: rpc error: code = Unavailable"));

  // INTERNAL differs from the UNAVAILABLE used above, so the code checked below can't stem from
  // the earlier fault.
  SetFault("d0-m0", "TrafficService/Run", grpc::StatusCode::INTERNAL);
  const Result<yorngrpc::DiagBeginTrafficReply> begun =
      server().BeginTraffic(Context::Background(), Naming<yorngrpc::DiagBeginTrafficRequest>("al1", "p1"));
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().code(), grpc::StatusCode::INTERNAL);
}

TEST_F(TrafficHandlersTest, APartitionIsNamedByBothIdentifiers) {
  struct Case {
    std::string allocation;
    std::string partition;
    std::string message;
  };
  // The partition exists, but in al1. With al2 the allocation is found and the partition is not;
  // with al9 the lookup already ends at the allocation, which the longer message shows.
  const Case cases[] = {
      {"al2", "p1", "partition \"p1\" is unknown"},
      {"al9", "p1", "can't list partitions in allocation \"al9\": allocation \"al9\" is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocation + "/" + c.partition);
    test::ExpectFailure(
        server().RunTraffic(Context::Background(), Naming<yorngrpc::DiagRunTrafficRequest>(c.allocation, c.partition)),
        c.message, &ErrEntityIsNotFound);
    test::ExpectFailure(server().BeginTraffic(Context::Background(),
                                              Naming<yorngrpc::DiagBeginTrafficRequest>(c.allocation, c.partition)),
                        c.message, &ErrEntityIsNotFound);
    test::ExpectFailure(server().GetTrafficStatus(Context::Background(), Naming<yorngrpc::DiagGetTrafficStatusRequest>(
                                                                             c.allocation, c.partition)),
                        c.message, &ErrEntityIsNotFound);
  }
  // A refused name must not touch the fleet: after six refused calls, two cases through three
  // handlers, no machine has received a request.
  EXPECT_THAT(fleet_->journal().Entries({}), testing::IsEmpty());
}

}  // namespace
}  // namespace qavo
