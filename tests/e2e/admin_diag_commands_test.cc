// qavo-admin's QCU, attribute and diagnostics commands as processes against
// qavo-server as a process in front of a simulated fleet run by yorn-sim:
// the tables and files a user gets, compared with what the server answers
// over the client API, and traffic run on a partition.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fleet_server_testing.h"
#include "qavodiag.grpc.pb.h"
#include "schema/enum_text.h"
#include "testing/process/wait_until_testing.h"
#include "tool_process_testing.h"

namespace qavo::test {
namespace {

// A table's separator line of `width` dashes and its line end.
std::string Dashes(std::size_t width) { return std::string(width, '-') + "\n"; }

// Runs the admin tool as a child process against a server process in front of a simulated fleet,
// and compares exit status, printed text and dumped files. SetUp starts the fleet before the
// server; the tests then use Admin() for the tool's view and, where the expected value is not
// written out, Diag() for the server's own answer. Tables are compared character by character, so
// they depend on the names, addresses and versions the simulator reports. Processes are started
// anew for each test, so a changed attribute or attachment does not carry over. A derived fixture
// adds a cluster, an allocation and a partition for traffic.
class AdminDiagCommandsTest : public FleetServerFixture {
 protected:
  void SetUp() override {
    FleetServerFixture::SetUp();
    std::filesystem::create_directory(home());
    // One domain of two machines gives d0-m0 and d0-m1, with four QCUs each, on which the expected
    // tables rest. The macro is needed because a fatal failure inside a helper ends only the
    // helper, and SetUp would otherwise go on to start the server.
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}));
    server_ = StartServer({"--local-sock-only"});
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the server may be null
    // here. It is stopped before the base fixture's teardown, and its exit status is part of what
    // each test checks.
    if (server_) {
      EXPECT_EQ(Stop(*server_), 0);
    }
    FleetServerFixture::TearDown();
  }

  // Lies beside the work directory, not in it, so what the tool keeps in its home stays apart from
  // the dumps that tests read under work().
  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Counts up before use, so the first run gets admin-1 and the second admin-2. A test that runs
  // the tool several times thus gives each run a path of its own.
  RunResult Admin(const std::vector<std::string>& args) {
    return RunToolProcess(QAVO_ADMIN_PROGRAM, args, work(), home(),
                          work().parent_path() / "out" / ("admin-" + std::to_string(++runs_)));
  }

  // A direct client to the same server, with no tool in between. Its replies serve as the expected
  // values for output too large or too variable to write out.
  std::unique_ptr<yorngrpc::DiagService::Stub> Diag() const {
    return yorngrpc::DiagService::NewStub(Insecure(SocketTarget()));
  }

  std::unique_ptr<ProgramProcess> server_;
  int runs_ = 0;
};

// The order matters: the fleet is listed, one machine is changed, a bad change is refused, and the
// two reads at the end show the combined effect of both attempts.
TEST_F(AdminDiagCommandsTest, QcusAndAttributesAsTheFleetReportsThem) {
  const RunResult qcus = Admin({"list", "qcu"});
  ASSERT_EQ(qcus.status, 0) << qcus.err;
  // The agent's name stands only on its first row. QcuIdAttr runs on across machines, so QCU 0 of
  // d0-m1 has 4, while the PCI addresses repeat on each machine. The separator is one dash longer
  // than the text: 80 characters in a row, 81 dashes.
  EXPECT_EQ(qcus.out, " Agent       | QCU | PCI          | Device | Firmware | Architecture | QcuIdAttr\n" +
                          Dashes(81) +
                          " d0-m0       | 0   | 0000:41:00.0 | 0      | 1.9.3    | 2 (qcu2)     | 0        \n"
                          "             | 1   | 0000:42:00.0 | 1      | 1.9.3    | 2 (qcu2)     | 1        \n"
                          "             | 2   | 0000:43:00.0 | 2      | 1.9.3    | 2 (qcu2)     | 2        \n"
                          "             | 3   | 0000:44:00.0 | 3      | 1.9.3    | 2 (qcu2)     | 3        \n"
                          " d0-m1       | 0   | 0000:41:00.0 | 0      | 1.9.3    | 2 (qcu2)     | 4        \n"
                          "             | 1   | 0000:42:00.0 | 1      | 1.9.3    | 2 (qcu2)     | 5        \n"
                          "             | 2   | 0000:43:00.0 | 2      | 1.9.3    | 2 (qcu2)     | 6        \n"
                          "             | 3   | 0000:44:00.0 | 3      | 1.9.3    | 2 (qcu2)     | 7        \n" +
                          Dashes(81));

  const RunResult set =
      Admin({"diag", "qcu", "set", "qcu_error_threshold_num", "d0-m1", "--qcus", "1,2", "--value", "77"});
  ASSERT_EQ(set.status, 0) << set.err;
  // A successful set prints nothing, so the exit status and a later read are the only signs that
  // it worked.
  EXPECT_EQ(set.out, "");
  // Past 32 bits the id would name QCU 0: refused before any call.
  const RunResult refused =
      Admin({"diag", "qcu", "set", "qcu_error_threshold_num", "d0-m1", "--qcus", "4294967296", "--value", "5"});
  EXPECT_EQ(refused.status, 1);
  // Only the end is compared; the text before the argument error is left open.
  EXPECT_TRUE(refused.err.ends_with(
      "\ninvalid argument \"4294967296\" for \"--qcus\" flag: unsigned integer \"4294967296\" is out of range.\n"))
      << refused.err;

  // QCU 0 keeps its 10.
  const RunResult got = Admin({"diag", "qcu", "get", "qcu_error_threshold_num", "d0-m1"});
  ASSERT_EQ(got.status, 0) << got.err;
  // This read covers both attempts: 77 on QCUs 1 and 2 comes from the accepted set, and the
  // absence of a 5 shows that the refused one reached no QCU.
  EXPECT_EQ(got.out, " QCU         | Attribute               | Value\n" + Dashes(47) +
                         " 0           | qcu_error_threshold_num | 10   \n"
                         " 1           | qcu_error_threshold_num | 77   \n"
                         " 2           | qcu_error_threshold_num | 77   \n"
                         " 3           | qcu_error_threshold_num | 10   \n" +
                         Dashes(47));

  const RunResult listed = Admin({"list", "qcu-attrs"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The whole fleet is read again to show how far the set reached. On d0-m0 the threshold is still
  // 10 everywhere, and on d0-m1 the neighbouring attribute keeps its 60. Agent and QCU are printed
  // once for each group of three attributes.
  EXPECT_EQ(listed.out, " Agent       | QCU | Attribute                   | Value    \n" + Dashes(61) +
                            " d0-m0       | 0   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 1   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 2   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 3   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            " d0-m1       | 0   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 1   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 77       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 2   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 77       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n"
                            "             | 3   | qcu error state             | no errors\n"
                            "             |     | qcu_error_threshold_num     | 10       \n"
                            "             |     | qcu_error_threshold_seconds | 60       \n" +
                            Dashes(61));
}

TEST_F(AdminDiagCommandsTest, AttachDetachAndTheQcuStatus) {
  // The agent and the QCU's hardware id are two separate arguments, but the answer joins them as
  // d0-m0:3.
  const RunResult attach = Admin({"diag", "qcu", "attach", "d0-m0", "3"});
  ASSERT_EQ(attach.status, 0) << attach.err;
  EXPECT_EQ(attach.out, "Attached to QCU d0-m0:3\n");
  const RunResult status = Admin({"diag", "status", "qcu"});
  ASSERT_EQ(status.status, 0) << status.err;
  // Every link disabled: "n" and no speed, six characters wide.
  EXPECT_EQ(
      status.out,
      " Agent       | QCU | AttachStatus | ConfigStatus | 0B     | 0C     | 1B     | 1C     | 2A     | 2B     | 2C     "
      "| 3A     | 3B     | 3C    \n" +
          Dashes(139) +
          " d0-m0       | 0   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 1   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 2   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 3   | attached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          " d0-m1       | 0   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 1   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 2   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n"
          "             | 3   | detached     | unconfigured | n      | n      | n      | n      | n      | n      | n  "
          "    | n      | n      | n     \n");
  const RunResult detach = Admin({"diag", "qcu", "detach", "d0-m0", "3"});
  ASSERT_EQ(detach.status, 0) << detach.err;
  EXPECT_EQ(detach.out, "Detached from QCU d0-m0:3\n");

  // The name is well formed but not registered, so the refusal comes back as a gRPC status. The
  // tool prints its code and description and exits with 1.
  const RunResult unknown = Admin({"diag", "qcu", "attach", "nobody", "1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "rpc error: code = NotFound desc = agent \"nobody\" is unknown\n");
}

TEST_F(AdminDiagCommandsTest, NetworkInterfacesAndGatewayLinks) {
  const RunResult nics = Admin({"diag", "status", "net-interfaces"});
  ASSERT_EQ(nics.status, 0) << nics.err;
  // The values follow the machine's position: d0-m0 has host number 1 and d0-m1 has 2 in both
  // networks, and the fifth byte of the MAC goes from 00 to 01. On each machine only ens1f0 is
  // marked as an RNIC.
  EXPECT_EQ(nics.out,
            " Agent       | Network Interface | Type | Address   | MAC               | Driver    | Version   | Bus "
            "Info     | "
            "State | RNIC\n" +
                Dashes(126) +
                " d0-m0       | eth0              | ipv4 | 10.10.0.1 | 02:5a:00:00:00:00 | igb       | 5.6.0-k   | "
                "0000:05:00.0 | "
                "UP    | NO  \n"
                "             | ens1f0            | ipv4 | 10.20.0.1 | 02:5b:00:00:00:00 | mlx5_core | 5.8-3.0.7 | "
                "0000:81:00.0 | "
                "UP    | YES \n"
                " d0-m1       | eth0              | ipv4 | 10.10.0.2 | 02:5a:00:00:01:00 | igb       | 5.6.0-k   | "
                "0000:05:00.0 | "
                "UP    | NO  \n"
                "             | ens1f0            | ipv4 | 10.20.0.2 | 02:5b:00:00:01:00 | mlx5_core | 5.8-3.0.7 | "
                "0000:81:00.0 | "
                "UP    | YES \n" +
                Dashes(126));
  const RunResult links = Admin({"diag", "status", "gateway", "link"});
  ASSERT_EQ(links.status, 0) << links.err;
  // No partition exists in this fixture, so the links are disabled and down, with zero counters
  // and zero MAC addresses. The driver column is true all the same, as it does not depend on the
  // link being up. This table too ends without a separator.
  EXPECT_EQ(links.out,
            " Agent       | Link ID | ConfigMode | Ready | rxTotalPkts | rxGoodPkts | rxAckcount | rxNakCount | "
            "txTotalPkts | "
            "Local MAC         | Remote MAC        | VLAN | GWLink Driver Loaded\n" +
                Dashes(181) +
                " d0-m0       | L0      | disabled   | down  | 0           | 0          | 0          | 0          | 0  "
                "         | "
                "00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | true                \n"
                "             | L1      | disabled   | down  | 0           | 0          | 0          | 0          | 0  "
                "         | "
                "00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | true                \n"
                " d0-m1       | L0      | disabled   | down  | 0           | 0          | 0          | 0          | 0  "
                "         | "
                "00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | true                \n"
                "             | L1      | disabled   | down  | 0           | 0          | 0          | 0          | 0  "
                "         | "
                "00:00:00:00:00:00 | 00:00:00:00:00:00 | 0    | true                \n");
}

TEST_F(AdminDiagCommandsTest, PacketBridgesSyncPortsAndJson) {
  const RunResult bridges = Admin({"diag", "status", "gateway", "spb"});
  ASSERT_EQ(bridges.status, 0) << bridges.err;
  // There is one bridge for each QCU, so the names restart at QCU0 on the second machine. With no
  // partition configured, the wiring is undefined and the packet counts are zero.
  EXPECT_EQ(bridges.out,
            " Agent       | SPB  | Wired-to-GW Links | CmdPktCnt | SyncRegPktCnt | ErrorPktCount | Version\n" +
                Dashes(94) +
                " d0-m0       | QCU0 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU1 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU2 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU3 | undefined         | 0         | 0             | 0             | 1      \n"
                " d0-m1       | QCU0 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU1 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU2 | undefined         | 0         | 0             | 0             | 1      \n"
                "             | QCU3 | undefined         | 0         | 0             | 0             | 1      \n");
  const RunResult sync = Admin({"diag", "status", "gateway", "sync"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  // The inner table's lines, each padded to its separator's length.
  EXPECT_EQ(
      sync.out,
      "                            | SyncPorts" + std::string(67, ' ') +
          "\n"
          "  Agent       | Sync Mode | N0      | N1      | S0      | S1      | W0      | W1      | E0      | E1      \n"
          " " +
          Dashes(105) +
          "  d0-m0       | NONE      |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 \n"
          "              |           | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 \n"
          "  d0-m1       | NONE      |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 |  in: 00 \n"
          "              |           | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 | out: 00 "
          "\n");
  const RunResult json = Admin({"list", "qcu", "--showjson"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The raw string must keep its tabs, since they are part of the expected output; an editor that
  // turns them into spaces breaks the test. Only the first QCU is compared in full. Note that
  // qcu_id_attr is a string, while qcu_hw_id is a number.
  EXPECT_TRUE(json.out.starts_with(R"([
	{
		"AgentID": "d0-m0",
		"QCUs": [
			{
				"qcu_hw_id": 0,
				"pci_id": "0000:41:00.0",
				"zrda_id": 1,
				"firmware_version": "1.9.3",
				"online": true,
				"arch_name": "qcu2",
				"arch_id": 2,
				"qcu_id_attr": "0",
				"num_tiles": 1472,
				"silicon_id": "SIMQ00000-0"
			},
)")) << json.out;
  // The end is checked apart from the start, which shows that the document is closed properly
  // without spelling out all eight QCUs.
  EXPECT_TRUE(json.out.ends_with("\t\t\t}\n\t\t]\n\t}\n]\n")) << json.out;
}

TEST_F(AdminDiagCommandsTest, TheGraphIsTheServersDotTextAndALineEnd) {
  yorngrpc::DiagGetAgentsOSFPGraphReply graph;
  // The server is asked first and the tool second, with no change to the fleet between them, so
  // both must see the same graph.
  ASSERT_TRUE(Diag()->GetAgentsOSFPGraph(CallContext().get(), {}, &graph).ok());
  const RunResult run = Admin({"diag", "get", "graph"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, graph.dot_file() + "\n");
}

TEST_F(AdminDiagCommandsTest, DumpsHoldWhatTheServerAnswers) {
  const RunResult data = Admin({"diag", "get", "osfpdata"});
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_EQ(data.out, "Successfully fetched OSFP data from all agents! Please check .osfp-data dir\n");
  yorngrpc::DiagGetAgentsOSFPDataReply ports;
  ASSERT_TRUE(Diag()->GetAgentsOSFPData(CallContext().get(), {}, &ports).ok());
  // Without this check an empty reply would skip the loops below, and the test would pass having
  // compared nothing.
  ASSERT_EQ(ports.agents_size(), 2);
  std::size_t files = 0;
  for (const auto& agent : ports.agents()) {
    for (const auto& port : agent.ports()) {
      // The dump is written relative to the tool's working directory, with one directory for each
      // agent and one file for each port, named by the port's text form. The content must equal
      // the server's bytes.
      EXPECT_EQ(ReadFile(work() / ".osfp-data" / agent.agent_id() / EnumText(port.port_id())), port.cable_data());
      ++files;
    }
  }
  // Guards the inner loop in the same way: agents without ports would leave no file compared.
  EXPECT_GT(files, 0u);

  const RunResult json = Admin({"diag", "get", "osfpjson"});
  ASSERT_EQ(json.status, 0) << json.err;
  yorngrpc::DiagGetAgentsOSFPJSONReply answers;
  ASSERT_TRUE(Diag()->GetAgentsOSFPJSON(CallContext().get(), {}, &answers).ok());
  ASSERT_EQ(answers.agents_size(), 2);
  for (const auto& [agent, text] : answers.agents()) {
    // Here an agent has a single file, for example .osfp-json/d0-m0/json_data, holding the
    // server's text unchanged.
    EXPECT_EQ(ReadFile(work() / ".osfp-json" / agent / "json_data"), text);
  }
  const RunResult one = Admin({"diag", "get", "osfpjson", "--agent", "d0-m1"});
  // With --agent the text goes to standard output under a heading, and one line end is added after
  // it.
  EXPECT_EQ(one.out, "Response from agent d0-m1:\n\n" + answers.agents().at("d0-m1") + "\n");
}

TEST_F(AdminDiagCommandsTest, VersionsAndTheSearchByChipId) {
  const RunResult versions = Admin({"diag", "get", "versions"});
  ASSERT_EQ(versions.status, 0) << versions.err;
  // Versions that belong to the machine stand on its first line only, while the QCU and bridge
  // columns pair an index with a version, so 2/1.9.3 is QCU 2 with firmware 1.9.3. A separator
  // follows each agent, and a blank line divides this table from the one for server and client.
  EXPECT_EQ(versions.out,
            " Agent       | Agent Version | QCUoF Server | QCU/Firmware | HDF Version | HDF Hash | SPB/Version | "
            "QCU-M SW Version\n" +
                Dashes(117) +
                " d0-m0       | 1.18.0        | 2.1.0        | 0/1.9.3      | 1.9.0       | 5f1e9c2a | 0/1         | "
                "1.4.0           \n"
                "             |               |              | 1/1.9.3      |             |          | 1/1         |   "
                "              \n"
                "             |               |              | 2/1.9.3      |             |          | 2/1         |   "
                "              \n"
                "             |               |              | 3/1.9.3      |             |          | 3/1         |   "
                "              \n" +
                Dashes(117) +
                " d0-m1       | 1.18.0        | 2.1.0        | 0/1.9.3      | 1.9.0       | 5f1e9c2a | 0/1         | "
                "1.4.0           \n"
                "             |               |              | 1/1.9.3      |             |          | 1/1         |   "
                "              \n"
                "             |               |              | 2/1.9.3      |             |          | 2/1         |   "
                "              \n"
                "             |               |              | 3/1.9.3      |             |          | 3/1         |   "
                "              \n" +
                Dashes(117) + "\n QAVO        | Version\n" + Dashes(23) +
                " Server      | 1.18.0 \n Client      | 1.18.0 \n" + Dashes(23));
  const RunResult found = Admin({"diag", "get", "qcu", "by-chip-id", "SIMQ00001-2"});
  ASSERT_EQ(found.status, 0) << found.err;
  // The PCI address alone would not be enough, because 0000:43:00.0 is QCU 2 on both machines; it
  // is the agent line that tells them apart.
  EXPECT_EQ(found.out,
            "QCU with Chip ID SIMQ00001-2 can be found in:\nAgent: d0-m1\nHost: 127.0.0.1\nPCI ID: 0000:43:00.0\n");
}

// The traffic commands on a partition the tool created: the cluster c1 of
// both machines, the allocation al1 of its eight QCUs and, active in it,
// the partition p1 of four QCUs.
class DiagTrafficCommandsTest : public AdminDiagCommandsTest {
 protected:
  void SetUp() override {
    AdminDiagCommandsTest::SetUp();
    // The order is fixed, as each command names what the one before it made: al1 lies in c1, and
    // p1 lies in al1. The default allocation is switched off, and al1 takes all 2 x 4 = 8 QCUs of
    // the cluster.
    const std::vector<std::string> setup[] = {
        {"create", "cluster", "c1", "--agents", "d0-m0,d0-m1", "--create-default-allocation=false"},
        {"create", "allocation", "al1", "--cluster", "c1", "--size", "8"},
        {"create", "partition", "p1", "--allocation", "al1", "--size", "4"},
    };
    for (const std::vector<std::string>& args : setup) {
      const RunResult run = Admin(args);
      // Stops at the first command that fails and prints its arguments, since the later ones would
      // fail only as a consequence.
      ASSERT_EQ(run.status, 0) << testing::PrintToString(args) << "\n" << run.out << run.err;
    }
  }
};

TEST_F(DiagTrafficCommandsTest, TrafficRunsBeginsIsFollowedAndStops) {
  RunResult run = Admin({"diag", "traffic", "run", "al1", "p1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The run command returns with the outcome already known. Only the start of the report is
  // compared, because the measurements after it are left open.
  EXPECT_TRUE(run.out.starts_with("Completed\n  Corrected Errors: 0\n  Measurements [QCU 0]:\n")) << run.out;
  EXPECT_EQ(run.err, "");

  run = Admin({"diag", "traffic", "begin", "al1", "p1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Unlike run, begin returns without a report, so the outcome has to be fetched with the status
  // command.
  EXPECT_EQ(run.out, "");
  // The machines end their runs a moment later.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Assigns to the outer `run`, so that a timeout prints the output of the last poll. The 20
        // seconds are an upper limit: the wait ends at the first Completed.
        run = Admin({"diag", "traffic", "status", "al1", "p1"});
        return run.status == 0 && run.out.starts_with("Completed\n");
      },
      std::chrono::seconds(20)))
      << run.out << run.err;

  run = Admin({"diag", "traffic", "stop", "al1", "p1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // Stopped QCUs are ready again: neither done nor failed.
  run = Admin({"diag", "traffic", "status", "al1", "p1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Running\n");
}

TEST_F(DiagTrafficCommandsTest, AFailingQcuAndAnUnknownPartition) {
  // Sent to the simulator's control interface, not through the server: it makes QCU 1 of d0-m0,
  // which belongs to p1, fail its next traffic.
  const HttpAnswer set = Control("POST", "/machines/d0-m0/qcus/1/traffic", R"({"outcome": "failed"})");
  ASSERT_EQ(set.status, 200) << set.body;
  RunResult run = Admin({"diag", "traffic", "run", "al1", "p1"});
  // Failed traffic still gives exit status 0, because the command itself worked. A script has to
  // read the first line of the output to learn the outcome.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Failed\n  QCU[1]: Failed\n");

  // The allocation exists and only the partition is unknown, so the four commands must name p9 in
  // the same error. The command is added to each check, since the loop would otherwise hide which
  // one failed.
  for (const std::string command : {"run", "begin", "status", "stop"}) {
    run = Admin({"diag", "traffic", command, "al1", "p9"});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, "rpc error: code = NotFound desc = partition \"p9\" is unknown\n") << command;
  }
}

}  // namespace
}  // namespace qavo::test
