/*
 * Tests the registry through its public calls and through the events it logs, which a recording
 * logger keeps for counting and reading. Entries get chosen last-seen times in the past, so ageing
 * is tested without waiting. The fixture's registry has the default limit; the test of a full list
 * builds its own small one on the same log. The last test covers how an agent prints.
 */
#include "discovery/discovery_registry.h"

#include <gtest/gtest.h>

#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::discovery {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

class RegistryTest : public testing::Test {
 protected:
  static DiscoveredAgent Agent(std::string ip, std::uint16_t port, std::string ifc,
                               system_clock::time_point last_seen = system_clock::now()) {
    return DiscoveredAgent{
        .ip = std::move(ip), .port = port, .last_seen = last_seen, .network_interface = std::move(ifc)};
  }

  // Members are built in the order declared: the variable is set before the logger exists, and the
  // logger exists before the registry that takes it. The tests count events that the registry logs
  // with Debug4.
  const test::TestEnvVar debug_{"DEBUG", "4"};
  test::RecordingLogger log_;
  AutoDiscoveryRegistry registry_{log_.logger()};
};

TEST_F(RegistryTest, AnAgentIsKnownByAddressAndPortAndKeepsItsFirstInterface) {
  const auto first = system_clock::now() - seconds(10);
  const auto later = system_clock::now();
  registry_.Add(Agent("10.1.2.3", 50051, "eth0", first));
  registry_.Add(Agent("10.1.2.3", 50052, "eth0", first));
  registry_.Add(Agent("10.1.2.4", 50051, "eth0", first));
  // Repeats the first agent's address and port from another interface and with a later time, so it
  // must update that entry and not add a fourth.
  registry_.Add(Agent("10.1.2.3", 50051, "eth1", later));

  // Equality covers all four fields, so this checks that the first entry has the new time but
  // still its old interface, and that the other two are untouched.
  EXPECT_EQ(registry_.ListEntries(), (std::vector<DiscoveredAgent>{Agent("10.1.2.3", 50051, "eth0", later),
                                                                   Agent("10.1.2.3", 50052, "eth0", first),
                                                                   Agent("10.1.2.4", 50051, "eth0", first)}));
  EXPECT_EQ(log_.Events("adding_new_entry").size(), 3u);
  EXPECT_EQ(log_.Events("adding_new_entry")[0]["detail"]["agent"], "10.1.2.3:50051");
  const auto skipped = log_.Events("skipping_entry_update");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["detail"]["what"], "received existing entry from different network interface");
  EXPECT_EQ(skipped[0]["detail"]["entry_added_from_interface"], "eth0");
  EXPECT_EQ(skipped[0]["detail"]["entry_received_from_interface"], "eth1");
  const auto updated = log_.Events("updating_entry");
  ASSERT_EQ(updated.size(), 1u);
  // The update event names the interface of the announcement, eth1, not the eth0 that the entry
  // keeps.
  EXPECT_EQ(updated[0]["detail"]["agent"], "10.1.2.3:50051 (eth1)");
  EXPECT_EQ(updated[0]["tags"]["subcomponent"], "registry");
}

TEST_F(RegistryTest, CleanupDropsTheEntriesHeardAtTheAgeLimitOrEarlier) {
  // Taken before the cleanup reads its own clock, so the ages it sees are no less than the offsets
  // below: the entry at 300 s has reached the limit.
  const auto now = system_clock::now();
  registry_.Add(Agent("10.0.0.1", 1, "eth0", now - seconds(300)));
  registry_.Add(Agent("10.0.0.2", 1, "eth0", now - seconds(299)));
  registry_.Add(Agent("10.0.0.3", 1, "eth0", now - seconds(301)));
  registry_.Add(Agent("10.0.0.4", 1, "eth0", now));

  registry_.CleanupStaleEntries(seconds(300));

  const auto entries = registry_.ListEntries();
  ASSERT_EQ(entries.size(), 2u);
  // The survivors keep their relative order, although entries before and between them were
  // removed.
  EXPECT_EQ(entries[0].ip, "10.0.0.2");
  EXPECT_EQ(entries[1].ip, "10.0.0.4");
  const auto removed = log_.Events("removing_entry");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0]["detail"]["agent"], "10.0.0.1:1");
  EXPECT_GE(std::stod(removed[1]["detail"]["last_seen_seconds_ago"].get<std::string>()), 301.0);

  // A dropped agent that announces again is a new entry, at the end.
  registry_.Add(Agent("10.0.0.1", 1, "eth0"));
  EXPECT_EQ(registry_.ListEntries().back().ip, "10.0.0.1");
}

TEST_F(RegistryTest, AFullRegistryDropsNewAgentsAndSaysSoOnceUntilItHasRoomAgain) {
  // Room for two: the first two agents fill it, and the next two are dropped.
  AutoDiscoveryRegistry registry(log_.logger(), 2);
  const auto old = system_clock::now() - seconds(400);
  registry.Add(Agent("10.0.0.1", 1, "eth0", old));
  registry.Add(Agent("10.0.0.2", 1, "eth0"));
  registry.Add(Agent("10.0.0.3", 1, "eth0"));
  registry.Add(Agent("10.0.0.4", 1, "eth0"));
  registry.Add(Agent("10.0.0.2", 1, "eth0"));  // a known agent is still heard

  EXPECT_EQ(registry.ListEntries().size(), 2u);
  auto dropped = log_.Events("dropping_new_entry");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["detail"]["agent"], "10.0.0.3:1");
  EXPECT_EQ(dropped[0]["detail"]["max_entries"], "2");
  EXPECT_EQ(log_.Events("updating_entry").size(), 1u);

  registry.CleanupStaleEntries(seconds(300));
  registry.Add(Agent("10.0.0.5", 1, "eth0"));
  registry.Add(Agent("10.0.0.6", 1, "eth0"));
  EXPECT_EQ(registry.ListEntries().back().ip, "10.0.0.5");
  dropped = log_.Events("dropping_new_entry");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1]["detail"]["agent"], "10.0.0.6:1");
}

TEST(DiscoveredAgentTest, PrintsAddressPortAndAge) {
  const DiscoveredAgent agent{.ip = "10.1.2.3",
                              .port = 50051,
                              .last_seen = system_clock::now() - std::chrono::milliseconds(1500),
                              .network_interface = "eth0"};
  const std::string text = fmt::format("{}", agent);
  // The age is measured at printing, a little after the 1.5 s set above, so further digits may
  // follow and only the start and the end of the text are compared.
  EXPECT_TRUE(text.starts_with("10.1.2.3:50051 (last seen 1.5")) << text;
  EXPECT_TRUE(text.ends_with(" seconds ago)")) << text;
}

}  // namespace
}  // namespace qavo::discovery
