// The partition operations: what reaches the partition controller for each
// caller, the refusals, what a refused or failed creation leaves in the
// store, and what a removal leaves there whatever the controller answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "testing/model/fabric_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/server/tenants_testing.h"

namespace qavo::test {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// A partition is known by both parts: the tests' p1 exists in al1 and in al2, so its name alone
// would not tell the records apart.
AllocationPartitionID Key(const std::string& allocation, const std::string& partition) {
  return {AllocationID(allocation), PartitionID(partition)};
}

// One handler that names a partition, called for its error only.
struct PartitionCall {
  // Shown in the trace of a failing case.
  std::string handler;
  // Builds the handler's own request from the identifier, so that handlers with different request
  // and reply types fit in one list.
  std::function<Result<void>(Server&, const Context&, const std::string&)> call;
};

// Drops the reply and keeps the error, which brings the different reply types down to the one type
// that PartitionCall returns.
template <typename Reply>
Result<void> Outcome(const Result<Reply>& reply) {
  if (!reply) return Fail(reply.error());
  return {};
}

// The handlers that look their partition up through GetAllocatedPartition. One added to the
// service belongs here too, or the test of callers outside their allocations does not cover it.
// The other request fields keep their defaults, so the removal is not forced and the reset is not
// relocatable. The list is built on the first call and lives until the program ends.
const std::vector<PartitionCall>& CallsNamingAPartition() {
  static const std::vector<PartitionCall> calls = {
      {"RemovePartition",
       [](Server& server, const Context& ctx, const std::string& id) {
         yorngrpc::RemovePartitionRequest request;
         request.set_partition_id(id);
         return Outcome(server.RemovePartition(ctx, request));
       }},
      {"ResetPartition",
       [](Server& server, const Context& ctx, const std::string& id) {
         yorngrpc::ResetPartitionRequest request;
         request.set_partition_id(id);
         return Outcome(server.ResetPartition(ctx, request));
       }},
      {"GetPartitionStatus",
       [](Server& server, const Context& ctx, const std::string& id) {
         yorngrpc::GetPartitionStatusRequest request;
         request.set_partition_id(id);
         return Outcome(server.GetPartitionStatus(ctx, request));
       }},
      {"GetPartitionQcuofConfig",
       [](Server& server, const Context& ctx, const std::string& id) {
         yorngrpc::GetPartitionQcuofConfigRequest request;
         request.set_partition_id(id);
         return Outcome(server.GetPartitionQcuofConfig(ctx, request));
       }},
      {"StopPartitionOperation",
       [](Server& server, const Context& ctx, const std::string& id) {
         yorngrpc::StopPartitionOperationRequest request;
         request.set_partition_id(id);
         return Outcome(server.StopPartitionOperation(ctx, request));
       }},
  };
  return calls;
}

// Runs the real handlers over a real store with a fake controller, then checks what the controller
// was asked and what the store holds. The cases rely on the tenants of the test data: alice
// reaches al1, bob al2, the administrator al1 to al3, carol none, and dave has an allocation but
// no default one.
class PartitionHandlersTest : public HandlersTest {
 protected:
  // The stored record of `key`, if any.
  std::optional<PartitionState> Stored(const AllocationPartitionID& key) {
    // An allocation that cannot be listed gives nullopt too, just like a missing record.
    Result<AllocatedPartitionStates> stored = store().ListPartitions(key.allocation_id);
    if (!stored || !stored->contains(key)) return std::nullopt;
    return stored->at(key);
  }

  // The controller places every requested partition in the requested
  // allocation (al1 when none is named) of cluster c1, stores it as
  // pending and records what it was asked.
  void PlaceAsRequested() {
    // Sets a default answer without requiring a call, so a test can still add its own expectations
    // on the controller.
    ON_CALL(fakes_.controller, AllocatePartition)
        .WillByDefault(Invoke([this](const Context&, const PartitionAllocationOptions& options) {
          // Recorded before the insertion, so that a test sees the request even when the placement
          // fails below.
          placed_ = options;
          const std::string& named = options.partition_requirements.allocation_id();
          AllocatedPartition allocated{.partition_id = PartitionID(options.partition_requirements.id()),
                                       .allocation_id = AllocationID(named.empty() ? "al1" : named),
                                       .cluster_id = ClusterID("c1"),
                                       .yorn_partition = {},
                                       .controller_options = {}};
          // The record is in the store before the handler asks for the opening, so a creation
          // refused after this point has something to delete.
          PartitionState pending = Partition("c1");
          // Fails for an allocation that is not stored, such as the c2 that a request by cluster
          // leads to; the handler then returns this error.
          if (auto inserted = store().InsertPartition({allocated.allocation_id, allocated.partition_id}, pending);
              !inserted) {
            return Result<AllocatedPartition>(Fail(inserted.error()));
          }
          return Result<AllocatedPartition>(std::move(allocated));
        }));
  }

  // A request that names neither an allocation nor a cluster leaves the choice to the handler: the
  // caller's default allocation, or none for an administrator.
  static yorngrpc::CreatePartitionRequest Create(const std::string& id, const std::string& allocation = "",
                                                 const std::string& cluster = "") {
    yorngrpc::CreatePartitionRequest request;
    request.mutable_requirements()->set_id(id);
    request.mutable_requirements()->set_allocation_id(allocation);
    request.mutable_requirements()->set_cluster_id(cluster);
    return request;
  }

  static yorngrpc::RemovePartitionRequest Remove(const std::string& id, bool force) {
    yorngrpc::RemovePartitionRequest request;
    request.set_partition_id(id);
    request.set_force(force);
    return request;
  }

  // What the last AllocatePartition call received; empty until there is one, so check it before
  // reading.
  std::optional<PartitionAllocationOptions> placed_;
};

TEST_F(PartitionHandlersTest, CreatePartitionAsksTheControllerForTheRightAllocation) {
  struct Case {
    std::string caller;
    std::string allocation;
    std::string cluster;
    std::string requested;  // what the controller is asked for
    // The caller's own allocations, whatever the request names.
    std::vector<std::string> allowed;
  };
  // A cluster's identifier is passed on as an allocation, so c2 is requested as "c2". The default
  // allocation comes in only when a user names neither: alice then gets al1, while bob, who names
  // c1, keeps "c1" although it is not among his allowed ones.
  const Case cases[] = {
      {"admin", "", "", "", {"al1", "al2", "al3"}},
      {"admin", "al2", "", "al2", {"al1", "al2", "al3"}},
      {"admin", "", "c2", "c2", {"al1", "al2", "al3"}},
      {"alice", "", "", "al1", {"al1"}},
      {"bob", "", "c1", "c1", {"al2"}},
      // A named allocation is left to the controller, which places only in
      // the allowed ones.
      {"alice", "al2", "", "al2", {"al1"}},
  };
  PlaceAsRequested();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.allocation + " " + c.cluster);
    // Without this, a case that never reached the controller would be judged by the options of the
    // case before it.
    placed_.reset();
    // The controller places in stored allocations only; the outcome does not
    // matter here.
    (void)server().CreatePartition(As(c.caller), Create("new", c.allocation, c.cluster));
    ASSERT_TRUE(placed_.has_value());
    EXPECT_EQ(placed_->partition_requirements.allocation_id(), c.requested);
    EXPECT_EQ(placed_->partition_requirements.id(), "new");
    // Sorted, so that the comparison does not depend on the order in which the set holds its
    // entries.
    EXPECT_EQ(placed_->allowed_allocations.ToSortedVector(), c.allowed);
    (void)store().DeletePartition(Key(c.requested.empty() ? "al1" : c.requested, "new"));
  }
}

TEST_F(PartitionHandlersTest, CreatePartitionOpensThePlacedPartitionWithTheRequestsSettings) {
  PlaceAsRequested();
  // The request names no allocation: al1 is alice's default one.
  const AllocationPartitionID key = Key("al1", "new");
  EXPECT_CALL(fakes_.controller, OpenPartition(key, _, _)).WillOnce(Return(Result<void>()));
  yorngrpc::CreatePartitionRequest request = Create("new");
  request.set_disable_auto_reset(true);
  request.set_relocatable(true);
  const auto reply = server().CreatePartition(As("alice"), request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->partition_id(), "new");
  EXPECT_TRUE(placed_->disable_auto_reset);
  EXPECT_TRUE(placed_->relocatable);
  ASSERT_TRUE(Stored(key).has_value());
  // The handler does not touch the ready state after the opening, so the record is still as the
  // placement stored it.
  EXPECT_EQ(Stored(key)->ready_state, yorngrpc::PS_PENDING);
}

TEST_F(PartitionHandlersTest, CreatePartitionRefusalsReachNoController) {
  struct Case {
    std::string name;
    std::string caller;
    yorngrpc::CreatePartitionRequest request;
    Refused refused;
  };
  yorngrpc::CreatePartitionRequest versioned = Create("new");
  versioned.set_qcuof_server_version("1.2.3");
  // The cases follow the order of the handler's checks. The first two are refused before the
  // caller is looked up. Carol is refused for having no allocation before the one she names is
  // considered. Dave passes that check, but his missing default is not among his allocations,
  // which gives the unknown allocation.
  const Case cases[] = {
      {"no requirements",
       "admin",
       yorngrpc::CreatePartitionRequest(),
       {"is invalid: *protos.PartitionRequirements request is nil", &ErrEntityIsInvalid}},
      {"QCUoF server version without the toggle",
       "admin",
       versioned,
       {"You must set QCUOF_TEST_REGISTRY=1 to use the flag --qcuof-server-version", nullptr}},
      {"a user without allocations, naming one",
       "carol",
       Create("new", "al1"),
       {"permission denied: user \"carol\" is not assigned to an allocation", &ErrEntityPermissionDenied}},
      {"a user without default allocation",
       "dave",
       Create("new"),
       {"allocation \"\" is unknown", &ErrEntityIsNotFound}},
  };
  // Unsets the variable, so that a value in the environment running the tests cannot let the
  // versioned request through.
  const TestEnvVar no_toggle("QCUOF_TEST_REGISTRY", std::nullopt);
  EXPECT_CALL(fakes_.controller, AllocatePartition).Times(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(server().CreatePartition(As(c.caller), c.request), c.refused);
  }
}

TEST_F(PartitionHandlersTest, AnAdministratorCannotCreateWhileNoAllocationIsStored) {
  // Replaces the whole state by one with a single user and no allocations. The refusal comes
  // before the rule that lets an administrator name no allocation, so the role does not help here.
  SetState(R"({"Version": 6, "Users": {"admin": {"Spec": {"user_role": 1}}}})");
  EXPECT_CALL(fakes_.controller, AllocatePartition).Times(0);
  ExpectRefused(server().CreatePartition(As("admin"), Create("new")),
                {"permission denied: user \"admin\" is not assigned to an allocation", &ErrEntityPermissionDenied});
}

TEST_F(PartitionHandlersTest, AQcuofServerVersionIsAcceptedWithTheToggleSetToAnything) {
  PlaceAsRequested();
  const TestEnvVar toggle("QCUOF_TEST_REGISTRY", "");
  yorngrpc::CreatePartitionRequest request = Create("new");
  request.set_qcuof_server_version("1.2.3");
  // The version check comes first in the handler, so a reply also shows that the toggle counted as
  // in use.
  ASSERT_TRUE(server().CreatePartition(As("alice"), request));
  EXPECT_EQ(placed_->qcuof_server_version, "1.2.3");
}

TEST_F(PartitionHandlersTest, AFailedOpenLeavesNoStoredPartition) {
  PlaceAsRequested();
  // By now the placement has stored the partition, so its absence below shows that the handler
  // deleted it.
  EXPECT_CALL(fakes_.controller, OpenPartition).WillOnce(Return(Fail(ErrPartitionAlreadyExists(PartitionID("new")))));
  ExpectRefused(server().CreatePartition(As("alice"), Create("new")),
                {"partition \"new\" already exists", &ErrEntityAlreadyExists});
  EXPECT_FALSE(Stored(Key("al1", "new")).has_value());
}

TEST_F(PartitionHandlersTest, OnlyATestInThePartitionsOwnClusterRefusesTheCreation) {
  PlaceAsRequested();
  TestClusterRunStatus running;
  running.reply.set_test_state(yorngrpc::TCS_RUNNING);
  // The placement puts both partitions in c1, so a test running in c2 must not stop the first
  // creation.
  running.reply.set_cluster_id("c2");
  ON_CALL(*fakes_.test_cluster_controller, GetTestStatus).WillByDefault(Return(running));
  EXPECT_CALL(fakes_.controller, OpenPartition(Key("al1", "elsewhere"), _, _)).WillOnce(Return(Result<void>()));
  ASSERT_TRUE(server().CreatePartition(As("alice"), Create("elsewhere")));

  running.reply.set_cluster_id("c1");
  // Return keeps a copy of the status, so changing `running` alone would have no effect; the
  // answer has to be set again.
  ON_CALL(*fakes_.test_cluster_controller, GetTestStatus).WillByDefault(Return(running));
  EXPECT_CALL(fakes_.controller, OpenPartition(Key("al1", "busy"), _, _)).Times(0);
  ExpectRefused(server().CreatePartition(As("alice"), Create("busy")),
                {"cluster \"c1\" is busy: a cluster test is running", &ErrEntityIsBusy});
  EXPECT_FALSE(Stored(Key("al1", "busy")).has_value());
  // Two creations but one entry: the test in c2 did not concern the first partition.
  EXPECT_EQ(log_.Events("test_running_in_cluster").size(), 1u);
}

TEST_F(PartitionHandlersTest, RemovePartitionRecordsTheRemovalWhateverTheControllerAnswers) {
  struct Case {
    std::string name;
    bool force;
    // What the controller answers; it deletes the record first when
    // `task_done`, as a removal task that ends at once does.
    std::optional<Error> closed;
    // The operation the controller then reports.
    yorngrpc::PartitionOperationState operation;
    // Stands for a removal task that is faster than the handler, which then finds no record left
    // to mark as removed.
    bool task_done;
    // Whether the caller gets a reply instead of the controller's error.
    bool succeeds;
    // The record afterwards: its ready state, or none when deleted.
    std::optional<yorngrpc::PartitionReadyState> stored;
  };
  // Neither error has the kind ErrEntityIsNotFound, so a forced removal past them depends on the
  // operation the controller reports: with POS_REMOVING it goes on, with POS_IDLE it is refused.
  const Error busy("an operation is already running on partition: p2(al1), state: POS_REMOVING");
  const Error full("write qavo-server.json: no space left on device");
  // The record ends in one of three ways. It is marked PS_REMOVED when a removal task runs, it is
  // gone when that task has ended or when a forced removal finds that the controller does not know
  // the partition, and it stays PS_PENDING when the call is refused. A missing record is excused
  // only after the controller accepted the removal.
  const Case cases[] = {
      {"removal registered", false, std::nullopt, yorngrpc::POS_REMOVING, false, true, yorngrpc::PS_REMOVED},
      {"removal already ended", false, std::nullopt, yorngrpc::POS_REMOVING, true, true, std::nullopt},
      {"refused", false, busy, yorngrpc::POS_REMOVING, false, false, yorngrpc::PS_PENDING},
      {"forced past a removal under way", true, busy, yorngrpc::POS_REMOVING, false, true, yorngrpc::PS_REMOVED},
      // Nothing would remove it: the call must not say it is gone.
      {"forced, but the controller could not start the removal", true, full, yorngrpc::POS_IDLE, false, false,
       yorngrpc::PS_PENDING},
      {"forced, unknown to the controller", true, ErrPartitionNotFound(PartitionID("p2")), yorngrpc::POS_IDLE, false,
       true, std::nullopt},
      {"unknown to the controller", false, ErrPartitionNotFound(PartitionID("p2")), yorngrpc::POS_IDLE, false, false,
       yorngrpc::PS_PENDING},
  };
  const AllocationPartitionID key = Key("al1", "p2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings p2 back as pending, since earlier cases mark or delete it.
    SetState(TestData("tenants.json"));
    // The newest matching expectation is tried first, so each round's call meets the one set in
    // that round, with that round's answer.
    EXPECT_CALL(fakes_.controller, ClosePartition(key, c.force))
        .WillOnce(Invoke([&](const AllocationPartitionID&, bool) {
          // Deletes before answering, so the handler's update of the ready state fails with a
          // record not found.
          if (c.task_done) {
            EXPECT_TRUE(store().DeletePartition(key));
          }
          return c.closed ? Result<void>(Fail(*c.closed)) : Result<void>();
        }));
    yorngrpc::PartitionStatus status;
    status.set_operation_state(c.operation);
    // Consulted by the handler in the forced cases with `busy` and `full` alone; the others are
    // decided by the controller's answer and the force flag.
    ON_CALL(fakes_.controller, GetPartitionStatus(key)).WillByDefault(Return(status));
    const auto removed = server().RemovePartition(As("alice"), Remove("p2", c.force));
    EXPECT_EQ(removed.has_value(), c.succeeds) << (removed ? "" : removed.error().message());
    // The controller's error must come back unchanged. Every case that fails has `closed` set, so
    // it can be read here.
    if (!c.succeeds && !removed) {
      EXPECT_EQ(removed.error().message(), c.closed->message());
    }
    const std::optional<PartitionState> stored = Stored(key);
    // Stops the test on a mismatch, as `c.stored` may be read below only when it holds a state.
    ASSERT_EQ(stored.has_value(), c.stored.has_value());
    if (stored) {
      EXPECT_EQ(stored->ready_state, *c.stored);
    }
  }
  // The forced removal past one under way and the forced one of an unknown partition. The forced
  // case that is refused returns before the warning.
  EXPECT_EQ(log_.Events("error_in_remove_partition_ignored").size(), 2u);
}

TEST_F(PartitionHandlersTest, NoCallerReachesAPartitionOutsideItsAllocations) {
  // The lookup of the partition must fail before the controller hears of it, for all five
  // handlers.
  EXPECT_CALL(fakes_.controller, ClosePartition).Times(0);
  EXPECT_CALL(fakes_.controller, ResetPartition).Times(0);
  EXPECT_CALL(fakes_.controller, GetPartitionStatus).Times(0);
  EXPECT_CALL(fakes_.controller, GetPartitionQcuofConfig).Times(0);
  EXPECT_CALL(fakes_.controller, StopPartitionOperation).Times(0);
  struct Case {
    std::string caller;
    std::string partition;
    Refused refused;
  };
  // A partition of someone else's allocation is answered as unknown, so the caller does not learn
  // that it exists. The administrator reaches both al1 and al2, where p1 is ambiguous, and gets an
  // error without a kind instead of either partition.
  const Case cases[] = {
      {"bob", "p2", {"partition \"p2\" is unknown", &ErrEntityIsNotFound}},
      {"alice", "p3", {"partition \"p3\" is unknown", &ErrEntityIsNotFound}},
      {"carol", "p1", {"partition \"p1\" is unknown", &ErrEntityIsNotFound}},
      {"admin", "p1", {"same partition \"p1\" found in 2 different allocations", nullptr}},
  };
  // Taken once for all twenty calls: a refused removal or reset must leave no trace in the store.
  const std::string before = StateBytes();
  for (const PartitionCall& call : CallsNamingAPartition()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(call.handler + " by " + c.caller + " of " + c.partition);
      ExpectRefused(call.call(server(), As(c.caller), c.partition), c.refused);
    }
  }
  EXPECT_EQ(StateBytes(), before);
}

// The name p1 is ambiguous only for a caller who reaches both allocations. Bob reaches al2 alone,
// so the lookup settles on that partition.
TEST_F(PartitionHandlersTest, TheOwnerOfOneOfTwoSameNamedPartitionsIsServed) {
  yorngrpc::PartitionStatus status;
  status.set_partition_id("p1");
  // Unlike the QCUoF configuration, the status is given for a partition that is not active.
  status.set_ready_state(yorngrpc::PS_PENDING);
  EXPECT_CALL(fakes_.controller, GetPartitionStatus(Key("al2", "p1"))).WillOnce(Return(status));
  EXPECT_CALL(fakes_.controller, StopPartitionOperation(Key("al2", "p1"))).WillOnce(Return(Result<void>()));
  yorngrpc::GetPartitionStatusRequest asked;
  asked.set_partition_id("p1");
  const auto reply = server().GetPartitionStatus(As("bob"), asked);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status().ready_state(), yorngrpc::PS_PENDING);
  yorngrpc::StopPartitionOperationRequest stop;
  stop.set_partition_id("p1");
  EXPECT_TRUE(server().StopPartitionOperation(As("bob"), stop));
}

TEST_F(PartitionHandlersTest, OnlyAnActivePartitionHasAQcuofConfiguration) {
  for (const auto state : {yorngrpc::PS_PENDING, yorngrpc::PS_ERROR, yorngrpc::PS_REMOVED}) {
    yorngrpc::PartitionStatus status;
    status.set_ready_state(state);
    // One status call a round: the handler reads the state first and must refuse before it asks
    // for the configuration.
    EXPECT_CALL(fakes_.controller, GetPartitionStatus(Key("al1", "p2"))).WillOnce(Return(status));
    EXPECT_CALL(fakes_.controller, GetPartitionQcuofConfig).Times(0);
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id("p2");
    ExpectRefused(server().GetPartitionQcuofConfig(As("alice"), request),
                  {"partition \"p2\" is not in ACTIVE state", &ErrEntityIsNotActive});
  }
}

TEST_F(PartitionHandlersTest, TheQcuofConfigurationOfTheKxdAskedFor) {
  struct Case {
    std::string name;
    // An unset value leaves the field out of the request, which differs from naming KXD 0.
    std::optional<std::uint32_t> kxd;
    int asked;
  };
  // UINT32_MAX is 4294967295 and is cut down to INT_MAX, 2147483647. A plain conversion to int
  // would make it -1, which asks for every KXD instead of one past the last.
  const Case cases[] = {
      {"no KXD: every KXD", std::nullopt, -1},
      {"KXD 0: the first", 0, 0},
      {"KXD 3", 3, 3},
      {"a KXD past what an int holds stays past the last", UINT32_MAX, INT_MAX},
  };
  yorngrpc::PartitionStatus active;
  active.set_ready_state(yorngrpc::PS_ACTIVE);
  ON_CALL(fakes_.controller, GetPartitionStatus(Key("al1", "p1"))).WillByDefault(Return(active));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yorngrpc::PartitionConfig config;
    // Marks the configuration with the case's name, so that the reply is seen to carry this
    // round's answer.
    config.set_qcuof_server_version(c.name);
    EXPECT_CALL(fakes_.controller, GetPartitionQcuofConfig(Key("al1", "p1"), c.asked)).WillOnce(Return(config));
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id("p1");
    // Even reading the field through its mutable accessor would set it, so it is touched only when
    // the case names a KXD.
    if (c.kxd) request.mutable_kxd_id()->set_id(*c.kxd);
    const auto reply = server().GetPartitionQcuofConfig(As("alice"), request);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->qcuof_config().qcuof_server_version(), c.name);
  }
}

TEST_F(PartitionHandlersTest, FindPartitionsSearchesTheCallersAllocations) {
  yorngrpc::PartitionSpec candidate;
  candidate.set_cluster_id("c2");
  // The set holds bob's allocations. The two candidates are equal on purpose: the reply must carry
  // both, without merging them.
  EXPECT_CALL(fakes_.controller, FindPartitions(_, _, StringSet().Add("al2")))
      .WillOnce(Return(std::vector<yorngrpc::PartitionSpec>{candidate, candidate}));
  const auto reply = server().FindPartitions(As("bob"), {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->partition_specs_size(), 2);
}

// Partition pr of allocation alr, four QCUs of machine a0 of cluster cr,
// which resolves against its cluster; the agents cannot tell their
// details, so the partition's QCUoF configuration cannot be built.
class ResetPartitionTest : public PartitionHandlersTest {
 protected:
  // The base fixture prepares the store and the fakes, so it runs first. The records then go in so
  // that the allocation and the partition name what is already stored.
  void SetUp() override {
    PartitionHandlersTest::SetUp();
    const fabric_testing::ClusterShape shape;
    const yorngrpc::Cluster cluster = fabric_testing::StoredCluster(shape);
    ClusterState stored_cluster;
    stored_cluster.spec = cluster.spec();
    ASSERT_TRUE(store().InsertAgent(AgentID("a0"), Agent("h0", 1)));
    ASSERT_TRUE(store().InsertCluster(ClusterID("cr"), stored_cluster));
    ASSERT_TRUE(store().InsertAllocation(AllocationID("alr"), Allocation({"a0"}, "cr")));
    ASSERT_TRUE(store().InsertPartition(key_, StoredPartition(false)));
    // Describes the same cluster as the stored one, both made from `shape`, so that the partition
    // resolves and a failure can only come later.
    inspection_.infos = fabric_testing::InfosFor(cluster, shape.platform);
    ON_CALL(fakes_.yorn, InspectAgents).WillByDefault(Return(inspection_));
    // Fails the building of the configuration, which needs these details, and not the resolving of
    // the partition before it.
    ON_CALL(fakes_.yorn, GetPartitionAgentDetail).WillByDefault(Return(Fail(Error("agent a0: unavailable"))));
  }

  // The flag decides whether a reset that is not itself relocatable must first build the QCUoF
  // configuration.
  static PartitionState StoredPartition(bool relocatable) {
    PartitionState state;
    state.spec.emplace();
    state.spec->set_cluster_id("cr");
    state.spec->set_allocation_id("alr");
    state.spec->set_qculink_routing_type(yorngrpc::QRT_DNC);
    state.spec->set_gw_routing_type(yorngrpc::GRT_DEFAULT);
    state.spec->set_num_kxds(1);
    state.spec->set_num_replicas(1);
    state.spec->set_num_qculink_segments(1);
    // Positions 0 to 3 serve as both the topology and the routing identifier of the four QCUs.
    for (std::uint32_t position = 0; position < 4; ++position) {
      yorngrpc::PartitionQcu& qcu = *state.spec->add_qcus();
      qcu.set_topology_id(position);
      qcu.set_routing_id(position);
    }
    state.ready_state = yorngrpc::PS_ACTIVE;
    state.relocatable = relocatable;
    return state;
  }

  static yorngrpc::ResetPartitionRequest Reset(bool relocatable) {
    yorngrpc::ResetPartitionRequest request;
    request.set_partition_id("pr");
    request.set_relocatable(relocatable);
    return request;
  }

  const AllocationPartitionID key_ = Key("alr", "pr");
  // The fake returns a copy made in SetUp, so a later change of this member does not reach it.
  AgentInspection inspection_;
};

TEST_F(ResetPartitionTest, APartitionThatStaysMustBeReachableBeforeAnythingChanges) {
  EXPECT_CALL(fakes_.controller, ResetPartition).Times(0);
  // Neither the record nor the request is relocatable, so the handler builds the configuration
  // first and returns the agent's error before calling the controller.
  ExpectRefused(server().ResetPartition(As("admin"), Reset(false)), {"agent a0: unavailable", nullptr});
}

TEST_F(ResetPartitionTest, ARelocatableResetGoesStraightToTheController) {
  // Either flag is enough to skip the configuration: the first reset has it in the request, the
  // second in the stored record.
  EXPECT_CALL(fakes_.yorn, GetPartitionAgentDetail).Times(0);
  EXPECT_CALL(fakes_.controller, ResetPartition(key_, true)).WillOnce(Return(Result<void>()));
  EXPECT_TRUE(server().ResetPartition(As("admin"), Reset(true)));

  ASSERT_TRUE(store().UpdatePartitionRelocatableFlag(key_, true));
  // The controller is given the request's flag, false here, although the record is relocatable.
  // Its refusal goes back to the caller as it is.
  EXPECT_CALL(fakes_.controller, ResetPartition(key_, false))
      .WillOnce(Return(Fail(Error("an operation is already running"))));
  ExpectRefused(server().ResetPartition(As("admin"), Reset(false)), {"an operation is already running", nullptr});
}

TEST_F(ResetPartitionTest, APartitionWhoseClusterIsGoneIsNotReset) {
  // Relocatable in the record and in the request, so no configuration is built: the refusal comes
  // from resolving the partition, which a relocatable reset needs as well.
  PartitionState orphan = StoredPartition(true);
  orphan.spec->set_cluster_id("gone");
  ASSERT_TRUE(store().UpdatePartition(key_, orphan));
  EXPECT_CALL(fakes_.controller, ResetPartition).Times(0);
  ExpectRefused(server().ResetPartition(As("admin"), Reset(true)),
                {"cluster \"gone\" is unknown", &ErrEntityIsNotFound});
}

TEST_F(PartitionHandlersTest, AStoredPartitionWithoutDefinitionIsNotReset) {
  std::string state = TestData("tenants.json");
  // Must match the text of the test data exactly. When it is not found, replace throws
  // std::out_of_range, so a changed data file ends the test here.
  const std::string p2 = R"("p2": {"Spec": {"cluster_id": "c1", "allocation_id": "al1"}, "ReadyState": 1})";
  state.replace(state.find(p2), p2.size(), R"("p2": {"ReadyState": 1})");
  SetState(state);
  EXPECT_CALL(fakes_.controller, ResetPartition).Times(0);
  yorngrpc::ResetPartitionRequest request;
  request.set_partition_id("p2");
  // The record is found, but without a definition it names no cluster, so resolving it fails on
  // the cluster and the controller is not called.
  ExpectRefused(server().ResetPartition(As("alice"), request), {"cluster \"\" is unknown", &ErrEntityIsNotFound});
}

}  // namespace
}  // namespace qavo::test
