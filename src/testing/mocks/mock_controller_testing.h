// MockController is a gMock partition controller for the tests of the
// service layer. Every call returns gMock's default until a test sets an
// action: empty lists, default-constructed records, and success for
// Result<void>. Wrap it in testing::NiceMock to silence the calls a test
// does not care about.
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include <vector>

#include "controller/controller.h"

namespace qavo::test {

class MockController : public Controller {
 public:
  MOCK_METHOD(Result<std::vector<yorngrpc::AllocationSpec>>, FindAllocations,
              (const yorngrpc::FindAllocationsRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::AllocationSpec>, CreateAllocation, (const yorngrpc::CreateAllocationRequest& request),
              (override));
  MOCK_METHOD(Result<std::vector<yorngrpc::PartitionSpec>>, FindPartitions,
              (const Context& ctx, const yorngrpc::FindPartitionsRequest& request,
               const StringSet& allowed_allocations),
              (override));
  MOCK_METHOD(Result<AllocatedPartition>, AllocatePartition,
              (const Context& ctx, const PartitionAllocationOptions& options), (override));
  MOCK_METHOD(Result<void>, OpenPartition,
              (const AllocationPartitionID& id, fabric::Partition partition, const PartitionControllerOptions& options),
              (override));
  MOCK_METHOD(Result<void>, ClosePartition, (const AllocationPartitionID& id, bool force), (override));
  MOCK_METHOD(Result<void>, ResetPartition, (const AllocationPartitionID& id, bool relocatable), (override));
  MOCK_METHOD(Result<yorngrpc::PartitionStatus>, GetPartitionStatus, (const AllocationPartitionID& id), (override));
  MOCK_METHOD(Result<yorngrpc::PartitionConfig>, GetPartitionQcuofConfig, (const AllocationPartitionID& id, int kxd),
              (override));
  MOCK_METHOD(Result<void>, StopPartitionOperation, (const AllocationPartitionID& id), (override));
  MOCK_METHOD(void, Close, (), (override));
};

}  // namespace qavo::test
