// The traffic test's result record from hand-made partition outcomes: the
// verdict per partition, the lines of a failed one and the connection
// labels of the links that corrected errors.
#include "clustertest/traffic_test_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/model/fabric_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Record = yorngrpc::TrafficQcuStatus;

// A record in `state` whose links corrected the given counts.
std::shared_ptr<const Record> QcuIn(Record::State state,
                                    std::vector<std::pair<std::string, std::uint32_t>> links = {}) {
  auto record = std::make_shared<Record>();
  record->set_state(state);
  for (const auto& [id, count] : links) {
    Record::LinkStats& link = *record->add_link_stats();
    link.set_link_id(id);
    link.set_corrected_error_count(count);
  }
  return record;
}

Record::LinkStats Link(const std::string& id, std::uint32_t count) {
  Record::LinkStats link;
  link.set_link_id(id);
  link.set_corrected_error_count(count);
  return link;
}

// Two machines of four QCUs in one DNC segment.
fabric::Partition TwoMachines() { return fabric_testing::PartitionOf({fabric_testing::SegmentOf({"a0", "a1"})}); }

TestTrafficPartitionStatus Tested(std::vector<std::shared_ptr<const Record>> qcus, std::optional<Error> err = {}) {
  TestTrafficPartitionStatus tested{TwoMachines(), {}, std::move(err)};
  tested.status.qcus = std::move(qcus);
  return tested;
}

std::vector<std::shared_ptr<const Record>> AllSucceeded(std::size_t count) {
  return std::vector<std::shared_ptr<const Record>>(count, QcuIn(Record::SUCCESS));
}

TEST(TrafficTestRecordTest, PartitionsPassOnlyWhenEveryQcuSucceededWithoutError) {
  const yorngrpc::TestClusterResult passed = TrafficTestRecord({Tested(AllSucceeded(8)), Tested(AllSucceeded(8))});
  EXPECT_EQ(passed.summary(), "Traffic test passed");
  EXPECT_EQ(passed.num_passed(), 2u);
  EXPECT_EQ(passed.num_failed(), 0u);
  EXPECT_THAT(passed.errors(), IsEmpty());

  const yorngrpc::TestClusterResult failed = TrafficTestRecord(
      {Tested(AllSucceeded(8)), Tested(AllSucceeded(8), Error("corrected link errors: 300")), Tested({})});
  EXPECT_EQ(failed.summary(), "Traffic test failed");
  EXPECT_EQ(failed.num_passed(), 2u);
  EXPECT_EQ(failed.num_failed(), 1u);
  EXPECT_THAT(failed.errors(), ElementsAre("Errors encountered in traffic test 2", "corrected link errors: 300"));

  const yorngrpc::TestClusterResult none = TrafficTestRecord({});
  EXPECT_EQ(none.summary(), "Traffic test passed");
  EXPECT_EQ(none.num_passed(), 0u);
}

TEST(TrafficTestRecordTest, AFailedPartitionListsItsErrorItsCorrectingLinksAndItsFailingQcus) {
  std::vector<std::shared_ptr<const Record>> qcus = AllSucceeded(8);
  qcus[0] = QcuIn(Record::SUCCESS, {{"2A", 0}});
  qcus[2] = QcuIn(Record::SUCCESS, {{"2A", 0}, {"0B", 300}});
  qcus[1] = QcuIn(Record::FAILED);
  qcus[5] = nullptr;
  qcus[6] = QcuIn(Record::FAILED, {{"2A", 7}});
  const yorngrpc::TestClusterResult result =
      TrafficTestRecord({Tested(AllSucceeded(8)), Tested(qcus, Error("timeout (20 seconds)"))});
  EXPECT_EQ(result.num_passed(), 1u);
  EXPECT_EQ(result.num_failed(), 1u);
  EXPECT_THAT(result.errors(),
              ElementsAre("Errors encountered in traffic test 2", "timeout (20 seconds)", "- a0:7 <--> a1:3 (300)",
                          "- a1[qcu:2:2A] <--> a1[qcu:3:3A] (7)", "- QCU a0:1 is failing", "- QCU a1:2 is failing"));
}

TEST(TrafficTestRecordTest, ConnectionLabelsNameChassisPortsOrQcuLinks) {
  const fabric::QcuLinkSegment two_machines = TwoMachines().qcu_link_segments.front();
  // A machine of eight QCUs, whose hardware ids past 3 have no chassis
  // ports.
  const fabric::QcuLinkSegment eight_qcus = fabric_testing::SegmentOf({"a0"}, 8);
  struct Case {
    const fabric::QcuLinkSegment& segment;
    std::size_t position;
    Record::LinkStats link;
    std::string label;
  };
  const Case cases[] = {
      // Link 0B of a0's QCU 2 leaves through cage 7 to cage 3 of a1.
      {two_machines, 2, Link("0B", 301), "a0:7 <--> a1:3 (301)"},
      // The same connection seen from its other end.
      {two_machines, 4, Link("0B", 5), "a1:3 <--> a0:7 (5)"},
      // Links inside the machine name both QCUs.
      {two_machines, 0, Link("2A", 9), "a0[qcu:0:2A] <--> a0[qcu:1:3A] (9)"},
      {two_machines, 1, Link("3A", 9), "a0[qcu:1:3A] <--> a0[qcu:0:2A] (9)"},
      // A link no connection of the segment uses.
      {two_machines, 0, Link("0B", 1), "connection not found"},
      {two_machines, 0, Link("XX", 1), "connection not found"},
      // Positions past the segment name no QCU.
      {two_machines, 8, Link("0B", 1), "connection not found"},
      // The chassis table cannot tell whether the link leaves the machine.
      {eight_qcus, 6, Link("2A", 1), "invalid hwid: 6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QcuLinkErrCounterLabel(c.position, c.link, c.segment), c.label) << c.position << " " << c.link.link_id();
  }
}

TEST(TrafficTestRecordTest, StatusesBeyondTheFirstSegmentNameNoQcu) {
  TestTrafficPartitionStatus longer = Tested(AllSucceeded(8));
  longer.status.qcus.push_back(QcuIn(Record::FAILED, {{"0B", 300}}));
  TestTrafficPartitionStatus without_segments = Tested({QcuIn(Record::FAILED, {{"0B", 300}})});
  without_segments.partition.qcu_link_segments.clear();
  const yorngrpc::TestClusterResult result = TrafficTestRecord({longer, without_segments});
  EXPECT_EQ(result.num_failed(), 2u);
  EXPECT_THAT(result.errors(),
              ElementsAre("Errors encountered in traffic test 1", "- connection not found", "- QCU 8 is failing",
                          "Errors encountered in traffic test 2", "- connection not found", "- QCU 0 is failing"));
}

}  // namespace
}  // namespace qavo
