// Autodiscovery end to end: the service listens in a network namespace made
// by the test, never on the host's interfaces, and the simulator's announcer
// sends to it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "base/os/unique_fd.h"
#include "discovery/auto_discovery_service_impl.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/net_namespace_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/control/announcer.h"

namespace qavo::discovery {
namespace {

using namespace std::chrono_literals;

// Upper bound of the polls in this file; a condition that comes true sooner ends its wait.
constexpr auto kWait = 10s;

// The default `to` is the group that the listeners join; a unicast address sends to one host
// address instead. Without a payload the announcer's own text is sent. A failed send ends this
// helper alone, not the calling test, which then fails at its next wait.
void Announce(const std::string& interface, const std::string& source, int port,
              std::optional<std::string> payload = std::nullopt, const std::string& to = "239.81.67.85") {
  yornsim::Announcement announcement;
  announcement.listening_port = port;
  announcement.interface = interface;
  announcement.source = source;
  announcement.payload = std::move(payload);
  announcement.group = to;
  const Result<void> sent = yornsim::SendAnnouncement(announcement);
  ASSERT_TRUE(sent) << sent.error().message();
}

// Two veth pairs in the calling thread's namespace: v0 (10.9.0.1) and v1
// (10.9.0.2) up and joined, so that what is sent out of v1 arrives on v0;
// v2 and v3 down, without addresses. v0 takes datagrams from the host's own
// addresses.
bool AddVethPairs() {
  return std::system(
             "{ ip link add v0 type veth peer name v1 && ip link add v2 type veth peer name v3 &&"
             " ip addr add 10.9.0.1/24 dev v0 && ip addr add 10.9.0.2/24 dev v1 &&"
             " ip link set v0 up && ip link set v1 up &&"
             " echo 1 > /proc/sys/net/ipv4/conf/v0/accept_local; } >/dev/null 2>&1") == 0;
}

// Each test has its own recording logger, shared by all the services that the test makes, so event
// counts cover every service of that test.
class AutoDiscoveryServiceTest : public testing::Test {
 protected:
  std::unique_ptr<AutoDiscoveryServiceImpl> NewService() {
    return std::make_unique<AutoDiscoveryServiceImpl>(log_.logger(), timings_);
  }

  // Polls, because datagrams are read on the listeners' threads. The count must match exactly: a
  // list that has already grown past `count` runs into the timeout.
  bool Listed(const AutoDiscoveryService& service, std::size_t count) {
    return test::WaitUntil([&] { return service.ListDiscoveredAgents().size() == count; }, kWait);
  }

  // The records of `event` that Start and Stop wrote.
  std::vector<nlohmann::json> MainEvents(std::string_view event) const {
    // The service, its listener and its cleanup write events of the same names, so the component
    // tag is what tells Start's and Stop's records apart.
    std::vector<nlohmann::json> found = log_.Events(event);
    std::erase_if(found, [](const nlohmann::json& record) { return record["tags"]["component"] != "main"; });
    return found;
  }

  bool Logged(std::string_view event) {
    return test::WaitUntil([&] { return !log_.Events(event).empty(); }, kWait);
  }

  test::RecordingLogger log_;
  // The short waits keep the tests quick. The age limit stays at 300 s, so the cleanup that runs
  // every 50 ms drops no agent in the middle of a test.
  const AutoDiscoveryTimings timings_{.receive_timeout = 20ms, .cleanup_interval = 50ms, .entry_max_age = 300s};
};

TEST_F(AutoDiscoveryServiceTest, ListsTheAgentsThatAnnounceThemselvesAndNothingElse) {
  // An ASSERT that fails in this lambda leaves the lambda only; the checks after it still run. A
  // false result means that there was no namespace, and the test is skipped before it looks at the
  // log.
  const bool isolated = test::RunInNetworkNamespace([&] {
    auto service = NewService();
    ASSERT_TRUE(service->Start({"lo"}));
    // Taken before the send, so it is a lower bound for last_seen.
    const auto before = std::chrono::system_clock::now();

    Announce("lo", "127.0.0.2", 50051);
    ASSERT_TRUE(Listed(*service, 1));
    const DiscoveredAgent agent = service->ListDiscoveredAgents()[0];
    EXPECT_EQ(agent.ip, "127.0.0.2");
    EXPECT_EQ(agent.port, 50051);
    EXPECT_EQ(agent.network_interface, "lo");
    EXPECT_GE(agent.last_seen, before);

    // Read but refused: a bare number, and a datagram cut to 25 bytes.
    Announce("lo", "127.0.0.3", 50052, R"({"ListeningPort":50052})");
    Announce("lo", "127.0.0.3", 50052, R"({"ListeningPort": "50052"})");
    // A refused datagram adds nothing to the list, so the log is the sign that both were read; the
    // order of sending gives their indexes.
    ASSERT_TRUE(test::WaitUntil([&] { return log_.Events("error_parsing_multicasted_msg").size() == 2; }, kWait));
    const auto refused = log_.Events("error_parsing_multicasted_msg");
    EXPECT_EQ(refused[0]["detail"]["bytes_received"], "23");
    EXPECT_TRUE(refused[0]["detail"]["from"].get<std::string>().starts_with("127.0.0.3:")) << refused[0];
    EXPECT_EQ(refused[0]["detail"]["raw_msg"], R"({"ListeningPort":50052})");
    // The payload is 26 bytes long, so the cut takes the closing brace alone, as the raw message
    // below shows.
    EXPECT_EQ(refused[1]["detail"]["bytes_received"], "25");
    EXPECT_EQ(refused[1]["detail"]["raw_msg"], R"({"ListeningPort": "50052")");
    EXPECT_EQ(refused[0]["tags"]["listening_interface"], "lo");
    EXPECT_EQ(refused[0]["tags"]["mcast_group"], "239.81.67.85:19269");

    // Sent straight to the port of one of the host's addresses.
    Announce("lo", "127.0.0.4", 50053, std::nullopt, "127.0.0.1");
    ASSERT_TRUE(Listed(*service, 2));
    EXPECT_EQ(service->ListDiscoveredAgents()[1].ip, "127.0.0.4");

    service->Stop();
    EXPECT_EQ(service->ListDiscoveredAgents().size(), 2u);
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
  EXPECT_EQ(log_.Events("started").size(), 3u);  // Start, the listener, the cleanup
  ASSERT_EQ(MainEvents("started").size(), 1u);
  EXPECT_EQ(MainEvents("started")[0]["detail"]["number_of_listeners"], "1");
  EXPECT_TRUE(log_.Events("ignoring_udp_msg").empty());
  EXPECT_EQ(log_.Events("stopped").size(), 3u);  // the reader, the cleanup, Stop
}

TEST_F(AutoDiscoveryServiceTest, StartsOnceAndStopsOnce) {
  const bool isolated = test::RunInNetworkNamespace([&] {
    auto service = NewService();
    // An empty list succeeds, but does not use up the service's one start: the Start with "lo"
    // below still works.
    ASSERT_TRUE(service->Start({}));  // no names: not started
    EXPECT_TRUE(log_.Records().empty());
    service->Stop();
    EXPECT_TRUE(log_.Records().empty());

    ASSERT_TRUE(service->Start({"lo"}));
    // The first round tries to start a running service and then stops it; the second tries a
    // stopped one and stops it again. Both Starts must fail alike, and the second Stop must log
    // nothing, hence two "stopping" records and not four.
    for (int round = 0; round < 2; ++round) {
      const Result<void> again = service->Start({"lo"});
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), "autodiscovery service already running. Cannot run more than one instances");
      service->Stop();
    }
    EXPECT_EQ(log_.Events("failed_to_start_agent_autodiscovery_service").size(), 2u);
    EXPECT_EQ(log_.Events("stopping").size(), 2u);  // Stop and the listener, once
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
}

TEST_F(AutoDiscoveryServiceTest, AgentsNotHeardForTheAgeLimitAreForgotten) {
  const bool isolated = test::RunInNetworkNamespace([&] {
    // With an age limit of 1 s and a cleanup every 50 ms the entry goes little more than a second
    // after it was heard, well within kWait. The service is local to the lambda, so its destructor
    // stops it inside the namespace.
    AutoDiscoveryServiceImpl service(log_.logger(),
                                     {.receive_timeout = 20ms, .cleanup_interval = 50ms, .entry_max_age = 1s});
    ASSERT_TRUE(service.Start({"lo"}));
    Announce("lo", "127.0.0.2", 50051);
    ASSERT_TRUE(Listed(service, 1));
    // No Stop and no further announcement comes between the two waits, so only the cleanup can
    // empty the list.
    EXPECT_TRUE(Listed(service, 0));
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
}

TEST_F(AutoDiscoveryServiceTest, AnInterfaceTheHostLacksFailsTheStart) {
  auto service = NewService();
  // One unknown name fails the whole Start although lo exists; the processing_ifc tag says which
  // name it was.
  const Result<void> started = service->Start({"lo", "no-such-ifc0"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "route ip+net: no such network interface");
  const auto logged = log_.Events("failed_to_start_agent_autodiscovery_service");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["tags"]["processing_ifc"], "no-such-ifc0");
  EXPECT_TRUE(service->ListDiscoveredAgents().empty());
}

TEST_F(AutoDiscoveryServiceTest, EachListenerTakesWhatArrivesOnItsOwnInterface) {
  // Carries the outcome out of the lambda, where a skip would end the lambda only. It starts as
  // true, so that a missing namespace is reported as such and not as missing veth support.
  bool veth = true;
  const bool isolated = test::RunInNetworkNamespace([&] {
    veth = AddVethPairs();
    if (!veth) return;

    // Interfaces without an IPv4 address get no listener.
    auto idle = NewService();
    const Result<void> refused = idle->Start({"v2", "v3"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no valid IP addresses found in interface(s) v2,v3");
    EXPECT_EQ(log_.Events("no_valid_ip_addr_found_for_net_interface").size(), 2u);
    EXPECT_EQ(log_.Events("aborting_auto_discovery_start").size(), 1u);

    auto service = NewService();
    // v2 has no IPv4 address, but beside usable interfaces it is passed over and does not fail the
    // Start.
    ASSERT_TRUE(service->Start({"lo", "v0", "v2"}));
    // Sent out of v1, the announcement arrives on v0: both listeners' sockets
    // receive it, and the one on lo leaves it to the one on v0.
    Announce("v1", "10.9.0.2", 50051);
    ASSERT_TRUE(Listed(*service, 1));
    EXPECT_EQ(service->ListDiscoveredAgents()[0].network_interface, "v0");
    const auto first_heard = service->ListDiscoveredAgents()[0].last_seen;

    // The same agent heard on lo keeps the interface it was first heard on.
    Announce("lo", "10.9.0.2", 50051);
    // The list keeps its one entry, so its size cannot show that the second announcement was read;
    // the log record can.
    ASSERT_TRUE(Logged("skipping_entry_update"));
    const auto agents = service->ListDiscoveredAgents();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].network_interface, "v0");
    // Only the interface is kept: being heard again still moves last_seen forward, which is what
    // saves an agent from the cleanup.
    EXPECT_GT(agents[0].last_seen, first_heard);
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
  if (!veth) GTEST_SKIP() << "cannot make veth interfaces here";
  EXPECT_EQ(log_.Events("skipping_entry_update").size(), 1u);
  ASSERT_EQ(MainEvents("started").size(), 1u);
  // Three names were given, and v2 got no listener.
  EXPECT_EQ(MainEvents("started")[0]["detail"]["number_of_listeners"], "2");
}

TEST_F(AutoDiscoveryServiceTest, DatagramsToTheHostsAddressAreTakenWhateverTheOtherListeningInterfaces) {
  bool veth = true;
  const bool isolated = test::RunInNetworkNamespace([&] {
    veth = AddVethPairs();
    if (!veth) return;
    // Both orders, so that the result cannot hang on which interface was set up first.
    const std::vector<std::string> orders[] = {{"lo", "v0"}, {"v0", "lo"}};
    int port = 50051;
    for (const std::vector<std::string>& interfaces : orders) {
      SCOPED_TRACE(interfaces[0] + "," + interfaces[1]);
      // Destroyed at the end of each round, so the listeners and entries of the first order are
      // gone before the second starts.
      auto service = NewService();
      ASSERT_TRUE(service->Start(interfaces));
      // Sent straight to 127.0.0.1, the datagram arrives on lo.
      Announce("lo", "127.0.0.4", port, std::nullopt, "127.0.0.1");
      ASSERT_TRUE(Listed(*service, 1));
      EXPECT_EQ(service->ListDiscoveredAgents()[0].port, port);
      EXPECT_EQ(service->ListDiscoveredAgents()[0].network_interface, "lo");
      // Multicast still arrives on the interface it came in by.
      Announce("v1", "10.9.0.2", port + 1);
      ASSERT_TRUE(Listed(*service, 2));
      EXPECT_EQ(service->ListDiscoveredAgents()[1].network_interface, "v0");
      ++port;
    }
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
  if (!veth) GTEST_SKIP() << "cannot make veth interfaces here";
  EXPECT_TRUE(log_.Events("failed_to_start").empty());
}

TEST_F(AutoDiscoveryServiceTest, AnInterfaceThatCannotJoinIsLoggedByNameAndTheOthersListen) {
  const bool isolated = test::RunInNetworkNamespace([&] {
    auto service = NewService();
    // The group is joined on lo once: the second join on it fails.
    ASSERT_TRUE(service->Start({"lo", "lo"}));
    // Read without a wait: the failed join has to be in the log by the time Start returns.
    const auto failed = log_.Events("failed_to_start");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["tags"]["listening_interface"], "lo");
    EXPECT_EQ(failed[0]["detail"]["what"], "join group: Address already in use");
    Announce("lo", "127.0.0.2", 50051);
    ASSERT_TRUE(Listed(*service, 1));
    service->Stop();
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
  ASSERT_EQ(MainEvents("started").size(), 1u);
  // The number counts the chosen interfaces, not those that joined: it is 2 although the second
  // join failed.
  EXPECT_EQ(MainEvents("started")[0]["detail"]["number_of_listeners"], "2");
}

TEST_F(AutoDiscoveryServiceTest, APortTakenFailsEveryInterfaceButNotTheStart) {
  const bool isolated = test::RunInNetworkNamespace([&] {
    // Declared before the service, so the port stays taken for as long as the service lives. The
    // zeroed address binds it on all local addresses, and no reuse option is set, so later binds
    // to the port fail.
    const UniqueFd taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(19269);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    auto service = NewService();
    // Start succeeds even though neither interface can listen, so its result alone does not show
    // that anything is being heard.
    ASSERT_TRUE(service->Start({"lo", "lo"}));
    const auto failed = log_.Events("failed_to_start");
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& record : failed) {
      EXPECT_EQ(record["tags"]["listening_interface"], "lo");
      EXPECT_EQ(record["detail"]["what"], "bind to port 19269: Address already in use");
    }
    service->Stop();
  });
  if (!isolated) GTEST_SKIP() << test::kNoNetworkNamespace;
  EXPECT_EQ(log_.Events("stopping").size(), 1u);  // Stop only: no interface listened
}

}  // namespace
}  // namespace qavo::discovery
