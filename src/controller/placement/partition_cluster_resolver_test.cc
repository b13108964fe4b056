// Resolving many stored partitions against their stored clusters reads the
// store once, resolves as a single lookup does, and refuses a partition of
// a cluster that is not stored without refusing the others.
#include "controller/placement/partition_cluster_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "controller/placement/placement_lookups.h"
#include "model/error_builders.h"
#include "storage/json_storage.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"

namespace qavo {
namespace {

// A document in memory that counts how often it is read.
class CountedReads final : public StateSource {
 public:
  explicit CountedReads(StateDocument document) : state_(std::move(document)) {}

  Result<StateSnapshot> Read() const override {
    ++reads_;
    return state_.Read();
  }
  Result<void> Update(const StateChange& change) override { return state_.Update(change); }

  int reads() const { return reads_; }

 private:
  test::MemoryState state_;
  mutable std::atomic<int> reads_ = 0;
};

// A partition of the QCUs at topology positions `first` and `first + 1` of
// domain 0 of cluster `cluster`.
yorngrpc::PartitionSpec PartitionSpecOn(const std::string& cluster, std::uint32_t first) {
  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id(cluster);
  spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
  spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  spec.set_num_kxds(1);
  for (std::uint32_t routing = 0; routing < 2; ++routing) {
    yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
    qcu.set_topology_id(first + routing);
    qcu.set_routing_id(routing);
  }
  return spec;
}

class PartitionClusterResolverTest : public ::testing::Test {
 protected:
  PartitionClusterResolverTest() {
    StateDocument document;
    document.version = kStorageVersion;
    document.clusters[ClusterID("c1")].spec.emplace() = cluster_.stored.spec();
    auto state = std::make_unique<CountedReads>(std::move(document));
    state_ = state.get();
    store_ = std::make_unique<JsonStorage>(std::move(state), log_.logger());
  }

  const fabric_testing::ClusterFixture cluster_ = fabric_testing::MakeCluster({.agents_per_domain = 4});
  test::RecordingLogger log_;
  CountedReads* state_ = nullptr;
  std::unique_ptr<JsonStorage> store_;
};

TEST_F(PartitionClusterResolverTest, ResolvesEveryPartitionAsALookupDoesWithOneReadOfTheStore) {
  PartitionClusterResolver resolver(*store_);
  for (std::uint32_t first = 0; first < 16; first += 2) {
    const yorngrpc::PartitionSpec spec = PartitionSpecOn("c1", first);
    const Result<fabric::Partition> resolved = resolver.Resolve(spec, cluster_.infos);
    ASSERT_TRUE(resolved) << resolved.error().message();
    const Result<fabric::Partition> looked_up = LookupPartitionCluster(spec, *store_, cluster_.infos);
    ASSERT_TRUE(looked_up) << looked_up.error().message();
    EXPECT_EQ(resolved->GetQcusByAgent(), looked_up->GetQcusByAgent()) << "QCUs from " << first;
  }
  // One read by the resolver, one by each lookup.
  EXPECT_EQ(state_->reads(), 1 + 8);
}

TEST_F(PartitionClusterResolverTest, APartitionOfAClusterNotStoredIsRefusedAndTheOthersStillResolve) {
  PartitionClusterResolver resolver(*store_);
  const Result<fabric::Partition> gone = resolver.Resolve(PartitionSpecOn("gone", 0), cluster_.infos);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), ErrClusterNotFound(ClusterID("gone")).message());
  EXPECT_EQ(gone.error().message(), "cluster \"gone\" is unknown");
  EXPECT_TRUE(resolver.Resolve(PartitionSpecOn("c1", 0), cluster_.infos));
  EXPECT_EQ(state_->reads(), 1);
}

}  // namespace
}  // namespace qavo
