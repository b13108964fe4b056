// The service object's start-up: autodiscovery started on the configured
// interfaces, the stored agents reopened, the service-discovery file
// written, the stored partitions registered with the partition controller
// as stored; the first failure ends the start with its error unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/server.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/partition_agents_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/process/wait_until_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;
using ::testing::UnorderedElementsAre;

// p1 sorts before p2, which fixes the order in which the start-up logs and registers the two.
const AllocationPartitionID kActive{AllocationID("al1"), PartitionID("p1")};
const AllocationPartitionID kPending{AllocationID("al1"), PartitionID("p2")};

// Runs the real Server start-up on a stored state, with the fabric core, the partition controller
// and autodiscovery replaced by the mocks in fakes_. A test fills the store, sets its expectations
// and then calls Start, since the whole restore happens inside that call. The members are public
// because the failure cases further down change the fixture from lambdas outside the class.
class ServerStartupTest : public test::StoreTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    // Held in an optional so that the metrics can be built here, on the store, after the base
    // class has set itself up.
    metrics_.emplace(nullptr, store(), log_.logger());
  }

  // Agents a0 (10.0.0.1:50051) and a1 (10.0.0.2:50052) in cluster c1, one
  // allocation with an active partition on a0's QCUs 0 and 1 and a pending
  // one that does not reset itself and may move.
  void StoreWorld() {
    AnswerForAgents();
    test::StoreResolvableCluster(store(), fakes_, cluster_);
    ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"a0", "a1"})));
    ASSERT_TRUE(store().InsertPartition(kActive, PartitionOn("c1", yorngrpc::PS_ACTIVE)));
    PartitionState pending = PartitionOn("c1", yorngrpc::PS_PENDING);
    // Both flags differ from what kActive is expected to carry, so a flag lost on the way to the
    // controller fails the match for kPending.
    pending.disable_auto_reset = true;
    pending.relocatable = true;
    ASSERT_TRUE(store().InsertPartition(kPending, pending));
  }

  // The fabric core describes agents a0 and a1 when a partition's
  // configuration is asked for.
  void AnswerForAgents() {
    const test::PartitionAgentAnswers answers = test::PartitionAgentAnswersFor(2);
    // These are defaults, not expectations: a test may set a newer ON_CALL for the same method,
    // and gMock then prefers the newer one.
    ON_CALL(fakes_.yorn, GetPartitionAgentDetail).WillByDefault(Return(answers.details));
    ON_CALL(fakes_.yorn, GetPartitionRnics).WillByDefault(Return(answers.rnics));
  }

  // Static, so that the failure cases can build a partition without a fixture at hand. The
  // allocation is fixed to al1, which must be the one the partition is stored under.
  static PartitionState PartitionOn(const std::string& cluster, yorngrpc::PartitionReadyState ready) {
    return test::ResolvablePartition(cluster, "al1", ready);
  }

  // Declared again here, as a public member, for the lambdas that get only a ServerStartupTest
  // reference.
  Storage& store() { return StoreTest::store(); }

  // Starts a server on the fixture's store. The version and the ignore flag set here are the
  // values the OpenAgent expectations look for, so they must change together.
  Result<std::unique_ptr<Server>> Start(std::vector<std::string> interfaces = {}) {
    // This call also makes the autodiscovery mock, so fakes_.autodiscovery can be used only after
    // it.
    ServerInputs inputs = fakes_.Inputs(store(), *metrics_, log_.logger());
    inputs.version = "1.18.0";
    inputs.ignore_agent_version = true;
    inputs.autodiscovery_listen_interfaces = std::move(interfaces);
    inputs.prometheus_sd_config_file = sd_path_;
    return NewServer(std::move(inputs));
  }

  const fabric_testing::ClusterFixture cluster_ = fabric_testing::MakeCluster({.agents_per_domain = 2});
  // folder_ comes from the base class and is therefore ready before this initialiser runs. Nothing
  // exists at this path until a start-up writes the file or a test puts something there.
  const std::string sd_path_ = folder_ / "targets.json";
  std::optional<ServerMetrics> metrics_;
  test::ServerFakes fakes_;
};

// The options of a stored partition registered at start-up; an active
// one whose agents described it comes with its QCUoF configuration.
auto OpenedAtStartup(bool disable_auto_reset, bool relocatable, bool with_config) {
  using ConfigMatcher = ::testing::Matcher<const std::optional<yorngrpc::PartitionConfig>&>;
  // Optional(_) matches an optional holding any value, and its negation matches an empty one. Both
  // branches are wrapped in one matcher type because the conditional operator needs a common type.
  const ConfigMatcher config =
      with_config ? ConfigMatcher(::testing::Optional(_)) : ConfigMatcher(::testing::Not(::testing::Optional(_)));
  // The names given as first arguments appear in gMock's failure text, which tells the five
  // conditions apart.
  return AllOf(Field("configure_mode", &PartitionControllerOptions::configure_mode, fabric::ConfigureMode::QCUOF),
               Field("startup", &PartitionControllerOptions::startup, true),
               Field("disable_auto_reset", &PartitionControllerOptions::disable_auto_reset, disable_auto_reset),
               Field("partition_config", &PartitionControllerOptions::partition_config, config),
               Field("relocatable", &PartitionControllerOptions::relocatable, relocatable));
}

// Follows two stored agents and two stored partitions through a whole start: what the fabric core
// is asked to open, what the controller is given, and what is logged.
TEST_F(ServerStartupTest, ReopensEveryStoredAgentAndRegistersEveryStoredPartitionAsStored) {
  StoreWorld();
  // The agents are opened, and the partitions registered, side by side.
  EXPECT_CALL(fakes_.yorn, OpenAgent(AgentID("a0"), "10.0.0.1", 50051u, "1.18.0", true));
  EXPECT_CALL(fakes_.yorn, OpenAgent(AgentID("a1"), "10.0.0.2", 50052u, "1.18.0", true));
  std::mutex opened_mu;
  // The expectations accept any partition, so the ready states are collected here and compared
  // after the start.
  std::vector<std::pair<AllocationPartitionID, yorngrpc::PartitionReadyState>> opened;
  // The active partition must arrive with a configuration, since AnswerForAgents has set answers
  // for its agents.
  EXPECT_CALL(fakes_.controller, OpenPartition(kActive, _, OpenedAtStartup(false, false, true)))
      .WillOnce([&](const AllocationPartitionID& key, fabric::Partition partition, const PartitionControllerOptions&) {
        std::lock_guard lock(opened_mu);
        opened.emplace_back(key, partition.ready_state);
        // The stored definition names QCUs 0 and 1 of a0, and both must survive the resolving; the
        // log reports the same number as its size.
        EXPECT_EQ(partition.GetQcus().size(), 2u);
        return Result<void>();
      });
  // Only partitions stored active are asked for a configuration, so this one must come without.
  EXPECT_CALL(fakes_.controller, OpenPartition(kPending, _, OpenedAtStartup(true, true, false)))
      .WillOnce([&](const AllocationPartitionID& key, fabric::Partition partition, const PartitionControllerOptions&) {
        std::lock_guard lock(opened_mu);
        opened.emplace_back(key, partition.ready_state);
        return Result<void>();
      });
  // The agents are asked once for all partitions.
  EXPECT_CALL(fakes_.yorn, InspectAgents).Times(1);

  const auto server = Start();
  ASSERT_TRUE(server) << server.error().message();

  // Compared without regard to order: what counts is that each key keeps its stored state.
  EXPECT_THAT(opened,
              UnorderedElementsAre(std::pair(kActive, yorngrpc::PS_ACTIVE), std::pair(kPending, yorngrpc::PS_PENDING)));
  EXPECT_TRUE(std::filesystem::exists(sd_path_));
  const auto agents = log_.Events("startup_open_agent");
  ASSERT_EQ(agents.size(), 2u);
  // Picks a0's record by its identifier, so the check does not depend on which agent was logged
  // first.
  const auto& a0 = agents[0]["detail"]["agent_id"] == "a0" ? agents[0] : agents[1];
  EXPECT_EQ(a0["sv"], "notice");
  // The whole detail object is compared, so an additional field would fail too. The port appears
  // as text, not as a number.
  EXPECT_EQ(a0["detail"], (nlohmann::json{{"agent_id", "a0"}, {"host", "10.0.0.1"}, {"port", "50051"}}));
  const auto partitions = log_.Events("startup_open_partition");
  ASSERT_EQ(partitions.size(), 2u);
  // Relies on the partitions being logged in identifier order, p1 before p2.
  EXPECT_EQ(partitions[0]["detail"], (nlohmann::json{{"partition_id", "p1(al1)"}, {"size", "2"}}));
}

// Every active partition's configuration is asked for before any is
// answered: the agents' answers are held until all the questions have
// arrived, which a start-up that waited for one partition's answers before
// asking for the next would never reach.
TEST_F(ServerStartupTest, AsksForEveryActivePartitionsConfigurationBeforeAnyAnswer) {
  // Each partition asks two questions, the agents' details and their RNIC addresses, so 128
  // answers are held before the first is given.
  constexpr int kActivePartitions = 64;
  AnswerForAgents();
  test::StoreResolvableCluster(store(), fakes_, cluster_);
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"a0", "a1"})));
  for (int i = 0; i < kActivePartitions; ++i) {
    ASSERT_TRUE(store().InsertPartition({AllocationID("al1"), PartitionID("p" + std::to_string(i))},
                                        PartitionOn("c1", yorngrpc::PS_ACTIVE)));
  }
  std::mutex held_mu;
  std::vector<std::function<void()>> held;  // guarded by held_mu
  // Turns true once and stays so; from then on a question is answered straight away instead of
  // being held.
  bool answering = false;                   // guarded by held_mu
  // Holds an answer until the answerer below gives them all.
  const auto hold = [&](std::function<void()> answer) {
    // A unique_lock, because the mutex must be released before the answer runs: the answer calls a
    // completion, and if that led to another question, hold would lock the same mutex again on the
    // same thread.
    std::unique_lock lock(held_mu);
    if (!answering) return held.push_back(std::move(answer));
    lock.unlock();
    answer();
  };
  ON_CALL(fakes_.yorn, StartGetPartitionAgentDetail)
      .WillByDefault([&](const Context& ctx, const fabric::Partition& partition, Completion<AgentDetailTable> done) {
        // The context, partition and completion are copied into the answer, which runs after this
        // call has returned and its reference parameters may be gone. The content comes from the
        // defaults that AnswerForAgents set.
        hold([&, ctx, partition, done] { done(fakes_.yorn.GetPartitionAgentDetail(ctx, partition)); });
      });
  ON_CALL(fakes_.yorn, StartGetPartitionRnics)
      .WillByDefault([&](const Context& ctx, const fabric::Partition& partition, Completion<RnicAddresses> done) {
        hold([&, ctx, partition, done] { done(fakes_.yorn.GetPartitionRnics(ctx, partition)); });
      });
  // Written by the answerer thread without a lock, so it may be read only after the join below.
  bool all_asked = false;
  // Must be a thread of its own and running before Start, because Start blocks until the answers
  // come.
  std::jthread answerer([&] {
    // The wait is bounded. A start-up that asked partition by partition would get stuck with 2 of
    // the 128 questions held; after the time limit the answers are released anyway, and the test
    // fails on all_asked instead of hanging.
    all_asked = test::WaitUntil(
        [&] {
          std::lock_guard lock(held_mu);
          return held.size() == 2 * static_cast<std::size_t>(kActivePartitions);
        },
        std::chrono::seconds(30));
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lock(held_mu);
      // The flag is set and the list taken under one lock, so a question arriving now is either in
      // the list already or sees the flag and is answered directly. None is left waiting.
      answering = true;
      answers.swap(held);
    }
    // Runs without the mutex, for the same reason that hold releases it.
    for (const std::function<void()>& answer : answers) answer();
  });
  // With every answer given in the end, each of the 64 must reach the controller still active and
  // with its configuration.
  EXPECT_CALL(fakes_.controller, OpenPartition(_, Field(&fabric::Partition::ready_state, yorngrpc::PS_ACTIVE),
                                               OpenedAtStartup(false, false, true)))
      .Times(kActivePartitions);

  const auto server = Start();
  // Joined before any assertion, so that all_asked has its final value and an early return does
  // not leave that to the destructor.
  answerer.join();
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_TRUE(all_asked);
}

// A partition stored active whose agents cannot describe it is registered
// in error, without a configuration; the others as stored.
TEST_F(ServerStartupTest, AnActivePartitionWhoseAgentsFailIsRegisteredInError) {
  StoreWorld();
  // Replaces the default from StoreWorld. The agents' details are still answered, which shows that
  // one failed question of the two is enough to lose the configuration.
  ON_CALL(fakes_.yorn, GetPartitionRnics).WillByDefault(Return(Fail(Error("agent a0: unavailable"))));
  EXPECT_CALL(fakes_.controller, OpenPartition(kActive, Field(&fabric::Partition::ready_state, yorngrpc::PS_ERROR),
                                               OpenedAtStartup(false, false, false)));
  // Never asked for a configuration, so the failure must not change its state.
  EXPECT_CALL(fakes_.controller, OpenPartition(kPending, Field(&fabric::Partition::ready_state, yorngrpc::PS_PENDING),
                                               OpenedAtStartup(true, true, false)));

  const auto server = Start();
  // The start itself succeeds: agents that cannot describe a partition do not count as a failed
  // step.
  ASSERT_TRUE(server) << server.error().message();
}

TEST_F(ServerStartupTest, AnAgentThatWasNotUpIsAskedOnceMoreAndItsNewAnswerResolvesThePartitions) {
  // On this platform a partition resolves only with its agents' attributes:
  // a0, which both partitions use, is down at the first asking and up at
  // the second.
  const fabric_testing::ClusterFixture cluster =
      fabric_testing::MakeCluster({.agents_per_domain = 2, .platform = yorngrpc::PT_QCUM_P2W});
  // StoreWorld cannot be used here, as it stores the fixture's cluster_ rather than this one.
  test::StoreResolvableCluster(store(), fakes_, cluster);
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"a0", "a1"})));
  ASSERT_TRUE(store().InsertPartition(kActive, PartitionOn("c1", yorngrpc::PS_ACTIVE)));
  ASSERT_TRUE(store().InsertPartition(kPending, PartitionOn("c1", yorngrpc::PS_PENDING)));
  AgentInspection down{.infos = cluster.infos, .statuses = {}};
  // a0 keeps its entry but with a null description, and its status says it is not up; a1 is
  // described in both inspections.
  down.infos[AgentID("a0")] = nullptr;
  down.statuses[AgentID("a0")].set_up(false);
  down.statuses[AgentID("a1")].set_up(true);
  AgentInspection up{.infos = cluster.infos, .statuses = {}};
  up.statuses[AgentID("a0")].set_up(true);
  up.statuses[AgentID("a1")].set_up(true);
  // Two single-use answers allow exactly two calls: a missing second question and a third one both
  // fail the test.
  EXPECT_CALL(fakes_.yorn, InspectAgents).WillOnce(Return(down)).WillOnce(Return(up));
  // Both partitions use a0, so both registrations depend on the second inspection. AnswerForAgents
  // is not called in this test, so only the number of registrations is checked, not their state or
  // configuration.
  EXPECT_CALL(fakes_.controller, OpenPartition).Times(2);

  const auto server = Start();
  ASSERT_TRUE(server) << server.error().message();
}

TEST_F(ServerStartupTest, AnAgentStillDownIsNotAskedAThirdTime) {
  StoreWorld();
  AgentInspection down{.infos = cluster_.infos, .statuses = {}};
  down.infos[AgentID("a0")] = nullptr;
  down.statuses[AgentID("a0")].set_up(false);
  // Exactly two inspections for two partitions that both use a0: the second asking is shared by
  // the whole start-up, not repeated for each partition.
  EXPECT_CALL(fakes_.yorn, InspectAgents).Times(2).WillRepeatedly(Return(down));
  // On the fixture's default platform the partitions are expected to resolve without a0's
  // description, so both are still registered.
  EXPECT_CALL(fakes_.controller, OpenPartition).Times(2);

  const auto server = Start();
  ASSERT_TRUE(server) << server.error().message();
}

TEST_F(ServerStartupTest, StartsAutodiscoveryOnTheConfiguredInterfacesAndStopsItOnClose) {
  auto server = Start({"eth0", "eth1"});
  ASSERT_TRUE(server) << server.error().message();
  // Made from the inputs above; Start happened before the server returned.
  test::MockAutoDiscoveryService& autodiscovery = *fakes_.autodiscovery;
  // Set only now, because the mock does not exist until Start has made the inputs; Stop is first
  // due in the Close below.
  EXPECT_CALL(autodiscovery, Stop());
  (*server)->Close();
}

TEST_F(ServerStartupTest, AutodiscoveryIsAskedToStartWithTheInterfacesBeforeAnythingElse) {
  StoreWorld();
  // Makes the inputs itself instead of calling Start, because the expectation must be on the
  // autodiscovery mock before NewServer runs.
  ServerInputs inputs = fakes_.Inputs(store(), *metrics_, log_.logger());
  inputs.autodiscovery_listen_interfaces = {"no-such-if0"};
  inputs.prometheus_sd_config_file = sd_path_;
  EXPECT_CALL(*fakes_.autodiscovery, Start(ElementsAre("no-such-if0")))
      .WillOnce(Return(Fail(Error("route ip+net: no such network interface"))));
  // Together with the missing file at the end, this shows that neither the agents nor the
  // service-discovery file were reached.
  EXPECT_CALL(fakes_.yorn, OpenAgent).Times(0);

  const auto server = NewServer(std::move(inputs));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "route ip+net: no such network interface");
  EXPECT_FALSE(std::filesystem::exists(sd_path_));
}

// A step of the start that fails: what makes it fail, the end of the
// error's text, and whether the service-discovery file was written before.
struct StartupFailure {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores.
  std::string name;
  // Runs after StoreWorld, so what it sets takes precedence over the defaults made there.
  std::function<void(ServerStartupTest&)> arrange;
  std::string message_end;
  // Compared with whether anything exists at sd_path_. The ServiceDiscoveryFile case therefore
  // expects true although no file is written: the directory it creates stands at that path.
  bool file_written;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartupFailure; without it a failing case would be printed as raw bytes.
void PrintTo(const StartupFailure& failure, std::ostream* out) { *out << failure.name; }

class ServerStartupFailureTest : public ServerStartupTest, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(ServerStartupFailureTest, EndsTheStartWithTheStepsErrorUnchanged) {
  StoreWorld();
  GetParam().arrange(*this);
  const auto server = Start();
  ASSERT_FALSE(server);
  // Only the end is compared, since a message may begin with text that varies, such as the path of
  // the test's folder.
  EXPECT_THAT(server.error().message(), ::testing::EndsWith(GetParam().message_end));
  EXPECT_EQ(std::filesystem::exists(sd_path_), GetParam().file_written);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ServerStartupFailureTest,
    ::testing::Values(StartupFailure{"AgentConnection",
                                     [](ServerStartupTest& test) {
                                       // Only a1 fails, so a0 has already been opened when the
                                       // start ends. Agents come before the service-discovery
                                       // file, hence no file.
                                       ON_CALL(test.fakes_.yorn, OpenAgent(AgentID("a1"), _, _, _, _))
                                           .WillByDefault(Return(Fail(Error("unable to add agent a1: dial failed"))));
                                     },
                                     "unable to add agent a1: dial failed", false},
                      StartupFailure{"ServiceDiscoveryFile",
                                     [](ServerStartupTest& test) { std::filesystem::create_directory(test.sd_path_); },
                                     "targets.json: is a directory", true},
                      StartupFailure{"PartitionOfAClusterNoLongerStored",
                                     [](ServerStartupTest& test) {
                                       // p9 sorts after p1 and p2, so it fails once those two are
                                       // resolved. Registration begins only when all are resolved,
                                       // so none has reached the controller by then.
                                       ASSERT_TRUE(test.store().InsertPartition(
                                           {AllocationID("al1"), PartitionID("p9")},
                                           ServerStartupTest::PartitionOn("gone", yorngrpc::PS_ACTIVE)));
                                     },
                                     "cluster \"gone\" is unknown", true},
                      StartupFailure{"ControllerRefusal",
                                     [](ServerStartupTest& test) {
                                       // Only p2 is refused. The partitions are registered in
                                       // identifier order, so p1 is already with the controller
                                       // when the start fails.
                                       ON_CALL(test.fakes_.controller, OpenPartition(kPending, _, _))
                                           .WillByDefault(Return(Fail(Error("partition \"p2(al1)\" already exists"))));
                                     },
                                     "partition \"p2(al1)\" already exists", true}),
    [](const ::testing::TestParamInfo<StartupFailure>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace qavo
