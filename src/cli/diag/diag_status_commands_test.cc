// The diag status commands against a controller served in the test: exact
// tables, the agents in error on the error stream, the reply as JSON.
#include "cli/diag/diag_status_commands.h"

#include <gtest/gtest.h>

#include "qavodiag.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/model/proto_testing.h"

namespace qavo::cli {
namespace {

using fabric_testing::ParseText;
using test::Line;
using test::RunAdmin;
using test::ToolRun;

// The method path is the key under which the fake controller holds a reply or an error, so a test
// must set it for the very method that its command calls.
constexpr auto kQcuStatus = QAVO_RPC_METHOD_PATH(DiagService, GetQcuStatus);
constexpr auto kGatewayStatusMethod = QAVO_RPC_METHOD_PATH(DiagService, GetGatewayStatus);
constexpr auto kNetInterfaceStatus = QAVO_RPC_METHOD_PATH(DiagService, GetNetInterfaceStatus);

// Three agents stand for a failed, a full and a sparse answer: "down" has an error and no status,
// ag1 has all three parts, and ag2 has a sync part without ports, no links, and one bridge under
// key 5. In ag1 only L1 is listed and bridge 1 comes ahead of bridge 0, so the expected tables
// show which rows are filled in and which are put in order. The sync, link and bridge tests share
// this text, so an edit here can change the expected output of all three.
constexpr std::string_view kGatewayReplies = R"pb(
  agents { agent_id: "down" error: "connection refused" }
  agents {
    agent_id: "ag1"
    gateway_status {
      sync {
        mode: DISABLED
        ports {
          key: "N0"
          value {
            in { bit1: true }
            out { bit0: true }
          }
        }
      }
      gw_links {
        links {
          key: "L1"
          value {
            config {
              mode: GWLCM_ENABLED
              l2_config {
                local_mac_upper: 0x1A2B
                local_mac_lower: 0x3C4D5E6F
                remote_mac_upper: 0xFFFFFFFF
                remote_mac_lower: 0xFFFFFFFF
                vlan_id: 12
              }
            }
            ready: GW_LINK_READY_STATE_UP
            rx_total_pkts: 100
            rx_good_pkts: 99
            rx_ack_count: 5
            rx_nak_count: 1
            tx_total_pkts: 98
            driver_loaded: true
          }
        }
      }
      spbs {
        qcus {
          key: 1
          value { cmd_pkt_count: 3 version: 9 }
        }
        qcus {
          key: 0
          value {
            config { wired: WIRED_TO_GW_LINK_TRUE }
            sync_reg_pkt_count: 4
            error_pkt_count: 2
            version: 9
          }
        }
      }
    }
  }
  agents {
    agent_id: "ag2"
    gateway_status {
      sync { mode: UNDEFINED_GRPC_VAL_3 }
      spbs {
        qcus {
          key: 5
          value { version: 4 }
        }
      }
    }
  }
)pb";

// Each test starts with the gateway reply already in place. The tests of the other two methods set
// their own replies, which do not disturb this one because replies are kept per method.
class DiagStatusCommandsTest : public test::FakeControllerToolTest {
 protected:
  void SetUp() override {
    FakeControllerToolTest::SetUp();
    controller_.SetReply(kGatewayStatusMethod,
                         ParseText<yorngrpc::DiagGetGatewayStatusReply>(std::string(kGatewayReplies)));
  }
};

// Columns are fixed and links are matched to them by id, which the reply tests from three sides:
// "9Z" has no column and disappears, "0B" comes twice on QCU 0 and the later entry wins (n g4x8,
// not y g1x1), and the ids without a link stay blank. The rows keep the reply's order, QCU 1
// before QCU 0, and a QCU without a status reads "unknown" in both state columns.
TEST_F(DiagStatusCommandsTest, QcuTableShowsStatesAndLinksByColumn) {
  controller_.SetReply(kQcuStatus, ParseText<yorngrpc::DiagGetQcuStatusReply>(R"pb(
                         agents { agent_id: "down" error: "deadline exceeded" }
                         agents {
                           agent_id: "ag1"
                           qcu_status {
                             qcus {
                               qcu_hw_id: 1
                               status { attach_state: ATTACH_STATE_ATTACHED config_state: CONFIGURE_STATE_READY }
                               links { id: "2A" state: LINK_STATE_READY speed: LINK_SPEED_GEN3 lanes: 16 }
                               links { id: "0C" state: LINK_STATE_TRAINING }
                               links { id: "9Z" state: LINK_STATE_READY }
                             }
                             qcus {
                               qcu_hw_id: 0
                               links { id: "0B" state: LINK_STATE_READY speed: LINK_SPEED_GEN1 lanes: 1 }
                               links { id: "0B" state: LINK_STATE_DISABLED speed: LINK_SPEED_GEN4 lanes: 8 }
                             }
                           }
                         }
                       )pb"));
  const ToolRun run = RunAdmin({"diag", "status", "qcu"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "error (down): deadline exceeded\n");
  // Columns grow with their widest cell. "n g4x8" widens 0B from 2 to 6, "y g3x16" widens 2A from
  // 2 to 7, and the 0C cell is "n" with five trailing blanks, so it is 6 wide as well. That adds 4
  // + 5 + 4 = 13 to the separator of the table without rows: 99 + 13 = 112.
  EXPECT_EQ(
      run.out,
      " Agent       | QCU | AttachStatus | ConfigStatus | 0B     | 0C     | 1B | 1C | 2A      | 2B | 2C | 3A | 3B | "
      "3C\n" +
          Line(112) +
          " ag1         | 1   | attached     | ready        |        | n      |    |    | y g3x16 |    |    |    |    "
          "| "
          "  \n"
          "             | 0   | unknown      | unknown      | n g4x8 |        |    |    |         |    |    |    |    "
          "| "
          "  \n");
}

// L0 and L1 are shown for every agent that answered, whether the reply lists them or not: ag1
// lists only L1 and ag2 lists neither, yet both get two rows. The missing links read as zero
// values, hence "undefined (0)" for the mode.
TEST_F(DiagStatusCommandsTest, GatewayLinkTableHasTwoRowsPerAgent) {
  const ToolRun run = RunAdmin({"diag", "status", "gateway", "link"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "error (down): connection refused\n");
  // The two halves 0x1A2B and 0x3C4D5E6F join to 1A:2B:3C:4D:5E:6F. A remote address with all bits
  // set reads "unconfigured", while an absent one reads as zeros, so the two cases stay distinct
  // in the table.
  EXPECT_EQ(
      run.out,
      " Agent       | Link ID | ConfigMode    | Ready     | rxTotalPkts | rxGoodPkts | rxAckcount | rxNakCount | "
      "txTotalPkts | Local MAC         | Remote MAC        | VLAN | GWLink Driver Loaded\n" +
          Line(188) +
          " ag1         | L0      | undefined (0) | undefined | 0           | 0          | 0          | 0          | "
          "0           | 00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | false               \n"
          "             | L1      | enabled       | up        | 100         | 99         | 5          | 1          | "
          "98          | 1A:2B:3C:4D:5E:6F | unconfigured      | 12   | true                \n"
          " ag2         | L0      | undefined (0) | undefined | 0           | 0          | 0          | 0          | "
          "0           | 00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | false               \n"
          "             | L1      | undefined (0) | undefined | 0           | 0          | 0          | 0          | "
          "0           | 00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | false               \n");
}

// ag1's bridges arrive as key 1, then key 0, and must come out as QCU0, then QCU1. The wired state
// of bridge 1 is not set and reads "undefined" rather than "no".
TEST_F(DiagStatusCommandsTest, SpbTableShowsTheBridgesInOrder) {
  const ToolRun run = RunAdmin({"diag", "status", "gateway", "spb"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            " Agent       | SPB  | Wired-to-GW Links | CmdPktCnt | SyncRegPktCnt | ErrorPktCount | Version\n" +
                Line(94) +
                " ag1         | QCU0 | yes               | 0         | 4             | 2             | 9      \n"
                "             | QCU1 | undefined         | 3         | 0             | 0             | 9      \n"
                // One bridge, but not under key 0: the row reads zeros.
                " ag2         | QCU0 | undefined         | 0         | 0             | 0             | 0      \n");
}

// Each port takes two lines, "in" above "out", with bit1 written before bit0: in { bit1 } gives 10
// and out { bit0 } gives 01. ag2 has a sync mode but no ports, and the expected table has no row
// for it. The further blank at the start of each line comes from the nesting, so it belongs to the
// expected text.
TEST_F(DiagStatusCommandsTest, SyncTableNestsThePortsUnderItsHeading) {
  const ToolRun run = RunAdmin({"diag", "status", "gateway", "sync"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "error (down): connection refused\n");
  EXPECT_EQ(run.out,
            "                            | SyncPorts                                \n"
            "  Agent       | Sync Mode | N0      | N1 | S0 | S1 | W0 | W1 | E0 | E1 \n"
            " " +
                Line(70) +
                "  ag1         | DISABLED  |  in: 10 |    |    |    |    |    |    |    \n"
                "              |           | out: 01 |    |    |    |    |    |    |    \n");
}

// This table also ends with a separator, unlike the others here. ag2 has neither an error nor a
// network status, so it leaves no row and no line on the error stream.
TEST_F(DiagStatusCommandsTest, NetInterfaceTableIsClosed) {
  // In the raw string literal the \x escapes reach the text-format parser undecoded, and the
  // parser turns them into bytes. That way the leading zero byte of the MAC address is kept and
  // does not end the C++ string early. The id and the speed are set as well, but no column shows
  // them.
  controller_.SetReply(kNetInterfaceStatus, ParseText<yorngrpc::DiagGetNetInterfaceStatusReply>(R"pb(
                         agents {
                           agent_id: "ag1"
                           network_status {
                             network_interfaces {
                               id: 7
                               name: "eth0"
                               type: "ether"
                               address: "10.0.0.1"
                               mac_address: "\x00\x1b\xac\x0f\xff\x01"
                               driver: "mlx5"
                               version: "5.0"
                               businfo: "0000:3b:00.0"
                               is_active: true
                               speed: 100
                             }
                             network_interfaces { name: "ib0" is_rnic: true }
                           }
                         }
                         agents { agent_id: "ag2" }
                       )pb"));
  const ToolRun run = RunAdmin({"diag", "status", "net-interfaces"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      " Agent       | Network Interface | Type  | Address  | MAC               | Driver | Version | Bus Info     | "
      "State | RNIC\n" +
          Line(121) +
          " ag1         | eth0              | ether | 10.0.0.1 | 00:1b:ac:0f:ff:01 | mlx5   | 5.0     | 0000:3b:00.0 | "
          "UP    | NO  \n"
          "             | ib0               |       |          |                   |        |         |              | "
          "DOWN  | YES \n" +
          Line(121));
}

// In JSON mode the agent's error is part of the document, so it must not be repeated on the error
// stream. The status that the agent did not send appears as null instead of being left out, and
// the output ends at the closing brace without a newline.
TEST_F(DiagStatusCommandsTest, JsonShowsTheWholeReplyWithoutErrorLines) {
  controller_.SetReply(kQcuStatus, ParseText<yorngrpc::DiagGetQcuStatusReply>(R"pb(
                         agents { agent_id: "down" error: "deadline exceeded" }
                       )pb"));
  const ToolRun run = RunAdmin({"diag", "status", "qcu", "--showjson"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, R"({
    "agents": [
        {
            "agent_id": "down",
            "error": "deadline exceeded",
            "qcu_status": null
        }
    ]
})");
}

// With no rows to show, the header and its separator are still printed, each column only as wide
// as its heading. The error lines follow the order of the agents in the reply.
TEST_F(DiagStatusCommandsTest, EveryAgentInErrorLeavesHeaderAndSeparator) {
  controller_.SetReply(kQcuStatus, ParseText<yorngrpc::DiagGetQcuStatusReply>(R"pb(
                         agents { agent_id: "a" error: "one" }
                         agents { agent_id: "b" error: "two" }
                       )pb"));
  const ToolRun run = RunAdmin({"diag", "status", "qcu"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "error (a): one\nerror (b): two\n");
  EXPECT_EQ(run.out,
            " Agent       | QCU | AttachStatus | ConfigStatus | 0B | 0C | 1B | 1C | 2A | 2B | 2C | 3A | 3B | 3C\n" +
                Line(99));
}

// When the call itself fails there is no reply to show: the exit status is 1 and nothing reaches
// the output, not even a header. The message stands without the "Error: " prefix that a wrong
// command line gets.
TEST_F(DiagStatusCommandsTest, AFailedCallIsWrittenBare) {
  controller_.SetError(kQcuStatus, Error("no agents").WithCode(grpc::StatusCode::FAILED_PRECONDITION));
  const ToolRun run = RunAdmin({"diag", "status", "qcu"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "rpc error: code = FailedPrecondition desc = no agents\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(DiagStatusCommandsTest, GroupsShowTheirHelpWithoutTheController) {
  // The first list spells out its type because the loop deduces the element type from it; the
  // plain braced lists after it could not supply one.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"diag", "status"},
                                               {"diag", "status", "gateway"},
                                               {"diag", "status", "nothing"},
                                               {"diag", "status", "gateway", "nothing"}}) {
    // An unknown word after a group counts as a request for help, so "nothing" gives the same kind
    // of text and the same status 0 as the bare group.
    const ToolRun run = RunAdmin(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args);
    EXPECT_TRUE(run.out.starts_with("Show ")) << run.out;
  }
  // This covers the four help runs above; the run that follows is not checked for calls. It shows
  // that a command, unlike a group, refuses a further word with status 1.
  EXPECT_TRUE(controller_.Calls().empty());
  const ToolRun extra = RunAdmin({"diag", "status", "qcu", "extra"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(extra.err.starts_with("Error: unknown command \"extra\" for \"qavo-admin diag status qcu\"\n"))
      << extra.err;
}

}  // namespace
}  // namespace qavo::cli
