/*
 * Checks the rules for usable cable data, the text of a port, and the comparison of a cable's two
 * ends. The cases start from GoodCopper, a record that passes each rule, and spoil it in one or
 * two places, so the expected error belongs to that change. PortWith stores the record in a port,
 * Verify judges it, and the outcome is read back through FetchCachedError or String. Other tests
 * cover the cache that copies of a port share, also under several threads.
 */
#include "fabric/cabling/osfp_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// A copper cable of 0.5 m that reads well.
OsfpPortCableDataJSON GoodCopper() {
  OsfpPortCableDataJSON data;
  data.name = "cage";
  data.pretty_name = "ClusterPortL1";
  data.present = true;
  data.serial_id = "SN1";
  data.part_number = "PN1";
  data.model.cable_type = CableType::CableTypeCopper;
  data.model.length_copper = "0.5";
  // Must be set, because an empty error code counts as unreadable cable memory.
  data.model.error_code = "0";
  return data;
}

// Stores the record without checking it, so the port has no cached error until Verify runs.
OsfpPort PortWith(OsfpPortCableDataJSON data, yorngrpc::OSFPPort cage = yorngrpc::OSFP_QCU_LINK_3) {
  OsfpPort port(AgentID("a1"), cage);
  port.UpdateEEPROMDataCache(std::make_shared<const OsfpPortCableDataJSON>(std::move(data)));
  return port;
}

// Cases that break two rules at once fix the order of the checks: the placeholder case also clears
// present, yet its own error must be the one reported.
TEST(OsfpPortTest, VerificationRulesInOrder) {
  const struct {
    std::string_view name;
    void (*change)(OsfpPortCableDataJSON&);
    std::string_view error;  // empty: verifies
  } cases[] = {
      {"good copper", [](OsfpPortCableDataJSON&) {}, ""},
      {"optical without serial number",
       [](OsfpPortCableDataJSON& d) {
         d.model.cable_type = CableType::CableTypeOptical;
         d.model.length_om3 = "100";
         d.serial_id.clear();
       },
       ""},
      {"placeholder error first",
       [](OsfpPortCableDataJSON& d) {
         d.error = Error("failed to parse bmc gjfp response");
         d.present = false;
       },
       "failed to parse bmc gjfp response"},
      {"not present", [](OsfpPortCableDataJSON& d) { d.present = false; }, "cable not connected"},
      {"memory unreadable", [](OsfpPortCableDataJSON& d) { d.model.error_code = "5"; },
       "cable present, can't read info (error: 5)"},
      {"no error code", [](OsfpPortCableDataJSON& d) { d.model.error_code.clear(); },
       "cable present, can't read info (error: )"},
      {"undefined type", [](OsfpPortCableDataJSON& d) { d.model.cable_type = CableType::CableTypeUndefined; },
       "only copper cables currently supported"},
      {"zero length", [](OsfpPortCableDataJSON& d) { d.model.length_copper = "0"; }, "copper_length > 0 required"},
      {"optical all zero",
       [](OsfpPortCableDataJSON& d) {
         d.model.cable_type = CableType::CableTypeOptical;
         // The 0.5 that GoodCopper put in length_copper is still there, so this also shows that an
         // optical cable does not fall back on the copper length.
         d.model.length_smf = "0";
       },
       "optic length needs non-zero float"},
      {"copper without serial number", [](OsfpPortCableDataJSON& d) { d.serial_id.clear(); }, "serialnumber is empty"},
  };
  for (const auto& c : cases) {
    OsfpPortCableDataJSON data = GoodCopper();
    c.change(data);
    OsfpPort port = PortWith(data);
    // An old error is planted first, to show that a good check clears it and a failed one replaces
    // it.
    port.UpdateCachedError(Error("stale"));
    const bool verified = port.Verify();
    EXPECT_EQ(verified, c.error.empty()) << c.name;
    const std::optional<Error> cached = port.FetchCachedError();
    // A missing error is read as an empty text, which is how the table marks the cases that
    // verify.
    EXPECT_EQ(cached ? cached->message() : "", c.error) << c.name;
  }
}

TEST(OsfpPortTest, APortWithoutDataDoesNotVerify) {
  // A new port holds neither data nor error; Verify must handle the null record and not read
  // through it.
  OsfpPort port(AgentID("a1"), yorngrpc::OSFP_QCU_LINK_1);
  EXPECT_FALSE(port.Verify());
  EXPECT_EQ(port.FetchCachedError()->message(), "no cable data");
}

TEST(OsfpPortTest, TextNamesTheChassisNumberKindAndCachedError) {
  OsfpPortCableDataJSON absent = GoodCopper();
  absent.present = false;
  OsfpPort gateway = PortWith(absent, yorngrpc::OSFP_GW_LINK_2);
  // The cable is already recorded as absent, but nothing shows in the text until Verify has cached
  // the reason.
  EXPECT_EQ(gateway.String(), "a1:2 [GW-Link]");
  EXPECT_EQ(gateway.ChassisEnum(), 2);
  EXPECT_FALSE(gateway.Verify());
  EXPECT_EQ(gateway.String(), "a1:2 [GW-Link - cable not connected]");

  // Chassis number 2 again, as for the gateway cage above: numbers repeat between the two kinds,
  // and only the bracketed kind tells them apart.
  OsfpPort qcu_link = PortWith(GoodCopper(), yorngrpc::OSFP_QCU_LINK_2);
  EXPECT_EQ(qcu_link.String(), "a1:2 [QCU-Link]");
  EXPECT_TRUE(qcu_link.Verify());
  EXPECT_EQ(qcu_link.String(), "a1:2 [QCU-Link]");
}

TEST(OsfpPortTest, CopiesShareTheCache) {
  OsfpPort port(AgentID("a1"), yorngrpc::OSFP_QCU_LINK_1);
  // Copied before anything is stored, so what the copy sees later can only come through the shared
  // cache.
  const OsfpPort copy = port;
  port.UpdateEEPROMDataCache(std::make_shared<const OsfpPortCableDataJSON>(GoodCopper()));
  port.UpdateCachedError(Error("checked"));
  EXPECT_NE(copy.FetchCachedEEPROMData(), nullptr);
  EXPECT_EQ(copy.FetchCachedError()->message(), "checked");
}

TEST(OsfpPortTest, ConcurrentChecksOfOnePort) {
  OsfpPort port = PortWith(GoodCopper());
  // Declared after port, so it is destroyed first, and each jthread joins on destruction: the test
  // does not end while a checker is running.
  std::vector<std::jthread> checkers;
  for (int i = 0; i < 8; ++i) {
    // Each thread works on its own copy of the port, but all the copies lock and write one cache.
    // The lambda is mutable because Verify is not const.
    checkers.emplace_back([port]() mutable {
      for (int j = 0; j < 200; ++j) {
        EXPECT_TRUE(port.Verify());
        (void)port.String();
      }
    });
  }
}

// Both ends may verify and the cable still fail, when serial or part numbers differ. The brackets
// then carry no error and only the closing "(failed)" tells, unlike the unplugged end, whose
// reason is printed.
TEST(OsfpConnectionTest, BothEndsMustVerifyAndReadTheSameCable) {
  const struct {
    std::string_view name;
    void (*change_y)(OsfpPortCableDataJSON&);
    bool passed;
    std::string_view text;
  } cases[] = {
      {"names differ only",
       [](OsfpPortCableDataJSON& y) {
         y.name = "other";
         y.pretty_name = "ClusterPortU1";
       },
       true, "a1:3 [QCU-Link] <--> a2:5 [QCU-Link] (passed)"},
      {"serial number differs", [](OsfpPortCableDataJSON& y) { y.serial_id = "SN2"; }, false,
       "a1:3 [QCU-Link] <--> a2:5 [QCU-Link] (failed)"},
      {"part number differs", [](OsfpPortCableDataJSON& y) { y.part_number = "PN2"; }, false,
       "a1:3 [QCU-Link] <--> a2:5 [QCU-Link] (failed)"},
      {"far end unplugged", [](OsfpPortCableDataJSON& y) { y.present = false; }, false,
       "a1:3 [QCU-Link] <--> a2:5 [QCU-Link - cable not connected] (failed)"},
  };
  for (const auto& c : cases) {
    OsfpPortCableDataJSON y_data = GoodCopper();
    c.change_y(y_data);
    // The far end starts without data and gets its record on the next line, since PortWith would
    // name its agent a1.
    OsfpConnection cable{PortWith(GoodCopper()), OsfpPort(AgentID("a2"), yorngrpc::OSFP_QCU_LINK_5)};
    cable.y.UpdateEEPROMDataCache(std::make_shared<const OsfpPortCableDataJSON>(y_data));
    const auto [passed, text] = cable.Verify();
    EXPECT_EQ(passed, c.passed) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(OsfpConnectionTest, BothEndsAreCheckedEvenWhenTheFirstFails) {
  OsfpPortCableDataJSON absent = GoodCopper();
  absent.present = false;
  OsfpPortCableDataJSON no_serial = GoodCopper();
  no_serial.serial_id.clear();
  OsfpConnection cable{PortWith(absent), PortWith(no_serial, yorngrpc::OSFP_QCU_LINK_7)};
  // The second reason can appear only if y was checked after x had failed.
  EXPECT_EQ(cable.Verify().second,
            "a1:3 [QCU-Link - cable not connected] <--> a1:7 [QCU-Link - serialnumber is empty] (failed)");
}

}  // namespace
}  // namespace qavo::fabric
