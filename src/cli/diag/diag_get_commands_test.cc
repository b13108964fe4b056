// The diag get commands against a controller served in the test: the
// versions listing, the cabling graph, the OSFP dumps (hostile agent ids
// included) and the search by chip id.
#include "cli/diag/diag_get_commands.h"

#include <gtest/gtest.h>

#include "base/build_version.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/model/proto_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::cli {
namespace {

using fabric_testing::ParseText;
using test::Line;
using test::RunAdmin;
using test::ToolRun;

// The calls the get commands make, as the paths under which the fake controller is given a reply
// or an error.
constexpr auto kAgentListing = QAVO_RPC_METHOD_PATH(AdminService, ListAgents);
constexpr auto kGatewayStatus = QAVO_RPC_METHOD_PATH(DiagService, GetGatewayStatus);
constexpr auto kGraph = QAVO_RPC_METHOD_PATH(DiagService, GetAgentsOSFPGraph);
constexpr auto kOsfpData = QAVO_RPC_METHOD_PATH(DiagService, GetAgentsOSFPData);
constexpr auto kOsfpJson = QAVO_RPC_METHOD_PATH(DiagService, GetAgentsOSFPJSON);

// Listed out of text order: zz with four QCUs and bridges, an agent
// without self-description, and one whose gateway entry is an error.
constexpr std::string_view kAgents = R"pb(
  entries {
    agent {
      id: "zz"
      spec { host: "10.0.0.9" }
    }
    info {
      yorn_version: "2.1.0"
      qcum_sw_version: "7.7"
      hdf { version: "h1" hash: "abc" }
      qcuof { server_version: "3.0" }
      qcus { qcu_hw_id: 0 firmware_version: "f0" pci_id: "0000:01" silicon_id: "CHIP-A" }
      qcus { qcu_hw_id: 1 firmware_version: "f1" pci_id: "0000:02" silicon_id: "CHIP-B" }
      qcus { qcu_hw_id: 2 firmware_version: "f2" }
      qcus { qcu_hw_id: 3 firmware_version: "f3" }
    }
  }
  entries { agent { id: "bare" } }
  entries {
    agent {
      id: "mm"
      spec { host: "10.0.0.7" }
    }
    info {
      yorn_version: "2.0.0"
      qcus { qcu_hw_id: 0 firmware_version: "g0" silicon_id: "chip-b" }
    }
  }
)pb";

// Only zz has bridges: mm has an error in place of a status, and bare has no entry. Bridge 2 is
// present but has no version, so it must show as 0 and not as missing.
constexpr std::string_view kVersionGateways = R"pb(
  agents {
    agent_id: "zz"
    gateway_status {
      spbs {
        qcus {
          key: 0
          value { version: 10 }
        }
        qcus {
          key: 1
          value { version: 11 }
        }
        qcus {
          key: 2
          value {}
        }
        qcus {
          key: 3
          value { version: 13 }
        }
      }
    }
  }
  agents { agent_id: "mm" error: "unreachable" }
)pb";

// Gives every test the same agents and gateway statuses to start from; a test replaces a reply or
// sets an error for the calls it is about.
class DiagGetCommandsTest : public test::FakeControllerToolTest {
 protected:
  void SetUp() override {
    FakeControllerToolTest::SetUp();
    controller_.SetReply(kAgentListing, ParseText<yorngrpc::ListAgentsReply>(std::string(kAgents)));
    controller_.SetReply(kGatewayStatus, ParseText<yorngrpc::DiagGetGatewayStatusReply>(std::string(kVersionGateways)));
  }

  // The tool names its dump folders relative to the working directory, so they are looked up under
  // the sandbox's work folder.
  std::filesystem::path Work(std::string_view name) const { return sandbox_.work() / name; }
};

// An agent takes as many lines as the larger of its two maps. zz has four of each and gets four
// lines, with its single values on the first. mm has one firmware and no bridge and gets one. bare
// has neither and gets none, which leaves two separators in a row between zz and mm.
TEST_F(DiagGetCommandsTest, VersionsTableLinesUpQcuByQcu) {
  const ToolRun run = RunAdmin({"diag", "get", "versions"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string v(kVersion);
  EXPECT_EQ(
      run.out,
      " Agent       | Agent Version | QCUoF Server | QCU/Firmware | HDF Version | HDF Hash | SPB/Version | "
      "QCU-M SW Version\n" +
          Line(117) +
          " zz          | 2.1.0         | 3.0          | 0/f0         | h1          | abc      | 0/10        | 7.7  "
          "           \n"
          "             |               |              | 1/f1         |             |          | 1/11        |      "
          "           \n"
          "             |               |              | 2/f2         |             |          | 2/0         |      "
          "           \n"
          "             |               |              | 3/f3         |             |          | 3/13        |      "
          "           \n" +
          Line(117) + Line(117) +
          " mm          | 2.0.0         |              | 0/g0         |             |          |             |      "
          "           \n" +
          Line(117) + "\n QAVO        | Version\n" + Line(23) + " Server      | " + v + " \n Client      | " + v +
          " \n" + Line(23));
}

// The controller lists zz, bare, mm, and the document must give bare, mm, zz. Unlike the table, it
// keeps bare, with null for the absent descriptions and empty objects for the maps. The run also
// goes through the version alias.
TEST_F(DiagGetCommandsTest, VersionsJsonListsAgentsInTextOrder) {
  const ToolRun run = RunAdmin({"diag", "get", "version", "--showjson"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string v(kVersion);
  EXPECT_EQ(run.out, R"({
  "agent_component_versions": {
    "bare": {
      "yorn": "",
      "hdf": null,
      "qcuof": null,
      "qcum": "",
      "spb": {},
      "qcufirmware": {}
    },
    "mm": {
      "yorn": "2.0.0",
      "hdf": null,
      "qcuof": null,
      "qcum": "",
      "spb": {},
      "qcufirmware": {
        "0": "g0"
      }
    },
    "zz": {
      "yorn": "2.1.0",
      "hdf": {
        "version": "h1",
        "hash": "abc"
      },
      "qcuof": {
        "server_version": "3.0"
      },
      "qcum": "7.7",
      "spb": {
        "0": 10,
        "1": 11,
        "2": 0,
        "3": 13
      },
      "qcufirmware": {
        "0": "f0",
        "1": "f1",
        "2": "f2",
        "3": "f3"
      }
    }
  },
  "server_version": ")" + v +
                         R"(",
  "client_version": ")" + v +
                         R"("
})");

  // With no agents the object is empty, not null. The gateway reply still names zz and mm, which
  // shows that only listed agents get into the document.
  controller_.SetReply(kAgentListing, yorngrpc::ListAgentsReply());
  const ToolRun empty = RunAdmin({"diag", "get", "versions", "--showjson"});
  EXPECT_EQ(empty.out, "{\n  \"agent_component_versions\": {},\n  \"server_version\": \"" + v +
                           "\",\n  \"client_version\": \"" + v + "\"\n}");
}

TEST_F(DiagGetCommandsTest, VersionsStopAtTheFirstFailedCall) {
  // The agent listing still succeeds, so this checks that its result is not shown when the second
  // call fails. The error text is expected without a line end.
  controller_.SetError(kGatewayStatus, Error("gateway query failed"));
  const ToolRun run = RunAdmin({"diag", "get", "versions"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "gateway query failed");

  // The extra word is refused before any call is made, so the error set above does not appear.
  const ToolRun extra = RunAdmin({"diag", "get", "versions", "extra"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(extra.err.starts_with("Error: unknown command \"extra\" for \"qavo-admin diag get versions\"\n"));
}

TEST_F(DiagGetCommandsTest, GraphIsTheControllersDotTextAndALineEnd) {
  yorngrpc::DiagGetAgentsOSFPGraphReply graph;
  graph.set_dot_file("graph G {\n  \"a\" -- \"b\" [color=orange];\n}");
  controller_.SetReply(kGraph, graph);
  // Runs through an alias and with a spare word, which graph accepts because it has no argument
  // check.
  const ToolRun run = RunAdmin({"diag", "get", "osfp-graph", "ignored"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, graph.dot_file() + "\n");

  // The status code must not show in the message, only the text.
  controller_.SetError(kGraph, Error("no cabling").WithCode(grpc::StatusCode::NOT_FOUND));
  const ToolRun failed = RunAdmin({"diag", "get", "graph"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "get graph: failed: no cabling.\n");
}

TEST_F(DiagGetCommandsTest, OsfpDataReplacesFilesAndKeepsThoseNotReported) {
  // Covers a zero byte inside the cable data, two ports on one agent, and a port number without an
  // enum name.
  controller_.SetReply(kOsfpData, ParseText<yorngrpc::DiagGetAgentsOSFPDataReply>(R"pb(
                         agents {
                           agent_id: "ag1"
                           ports { port_id: OSFP_QCU_LINK_1 cable_data: "first\x00raw" }
                           ports { port_id: OSFP_GW_LINK_2 cable_data: "gw" }
                         }
                         agents {
                           agent_id: "ag2"
                           ports { port_id: 42 cable_data: "odd" }
                         }
                       )pb"));
  const ToolRun first = RunAdmin({"diag", "get", "osfpdata"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Successfully fetched OSFP data from all agents! Please check .osfp-data dir\n");
  // The length is given because the literal holds a zero byte: five characters, the zero and three
  // more make 9. Without it the expected string would end after "first".
  EXPECT_EQ(test::ReadFile(Work(".osfp-data/ag1/OSFP_QCU_LINK_1")), std::string("first\0raw", 9));
  // A port id with no enum name falls back to its number as the file name.
  EXPECT_EQ(test::ReadFile(Work(".osfp-data/ag2/42")), "odd");

  // Leaves out ag1's second port and all of ag2, and sends shorter data for the first port.
  controller_.SetReply(kOsfpData, ParseText<yorngrpc::DiagGetAgentsOSFPDataReply>(R"pb(
                         agents {
                           agent_id: "ag1"
                           ports { port_id: OSFP_QCU_LINK_1 cable_data: "2nd" }
                         }
                       )pb"));
  EXPECT_EQ(RunAdmin({"diag", "get", "portstatus"}).status, 0);
  // Three bytes replace nine, so a file that was overwritten without being truncated would fail
  // here.
  EXPECT_EQ(test::ReadFile(Work(".osfp-data/ag1/OSFP_QCU_LINK_1")), "2nd");
  // The port missing from the second reply keeps its file from the first run.
  EXPECT_EQ(test::ReadFile(Work(".osfp-data/ag1/OSFP_GW_LINK_2")), "gw");
}

TEST_F(DiagGetCommandsTest, DumpsRefuseAgentIdsThatAreNoFolderName) {
  // Ids that would be empty, name the dump folder or its parent, climb out of it, nest, be
  // absolute, or be cut short at a zero byte. The last one needs its length of 3 to keep the b.
  const std::string hostile_ids[] = {"", ".", "..", "../escape", "a/b", "/tmp", std::string("a\0b", 3)};
  for (const std::string& id : hostile_ids) {
    // Taken over the whole sandbox, so that a file written beside or above the work folder is
    // noticed too.
    const auto before = test::Snapshot(sandbox_.root());
    yorngrpc::DiagGetAgentsOSFPDataReply data;
    // The good agent comes first, so its file is written before the bad id is reached and the run
    // fails.
    auto* good = data.add_agents();
    good->set_agent_id("good");
    // The port id is left unset, so the file gets the name of the enum's zero value,
    // OSFP_UNDEFINED, as checked at the end of the loop.
    good->add_ports()->set_cable_data("kept");
    data.add_agents()->set_agent_id(id);
    // The refused agent has data as well, so that a missed check would leave a file behind.
    data.mutable_agents(1)->add_ports()->set_cable_data("evil");
    controller_.SetReply(kOsfpData, data);
    const ToolRun dump = RunAdmin({"diag", "get", "osfp"});
    EXPECT_EQ(dump.status, 1) << testing::PrintToString(id);
    EXPECT_EQ(dump.out, "");

    yorngrpc::DiagGetAgentsOSFPJSONReply json;
    (*json.mutable_agents())[id] = "{}";
    controller_.SetReply(kOsfpJson, json);
    const ToolRun json_dump = RunAdmin({"diag", "get", "jsonports"});
    EXPECT_EQ(json_dump.status, 1) << testing::PrintToString(id);

    // Only the dump folders changed, and the good agent's file stays.
    auto after = test::Snapshot(sandbox_.root());
    // First drops what lies in the dump folders, where changes are expected; the next step drops
    // paths that existed before. Whatever remains was created somewhere else.
    std::erase_if(after, [](const auto& entry) {
      return entry.first.starts_with("work/.osfp-data") || entry.first.starts_with("work/.osfp-json");
    });
    std::erase_if(after, [&before](const auto& entry) { return before.contains(entry.first); });
    // The message reads the first leftover entry. That is sound because the streamed part of an
    // EXPECT is evaluated only on failure, when the map is not empty.
    EXPECT_TRUE(after.empty()) << testing::PrintToString(id) << " wrote " << after.begin()->first;
    EXPECT_EQ(test::ReadFile(Work(".osfp-data/good/OSFP_UNDEFINED")), "kept");
  }
  // The replies for the last id of the list are still set, so these runs show how its zero byte is
  // written out, as \x00, in both messages.
  const ToolRun dots = RunAdmin({"diag", "get", "osfpdata"});
  EXPECT_EQ(dots.err, "get osfp-data: failed: agent id \"a\\x00b\" cannot name a directory.\n");
  const ToolRun json_dots = RunAdmin({"diag", "get", "osfpjson"});
  EXPECT_EQ(json_dots.err, "get osfp-json: failed: agent id \"a\\x00b\" cannot name a directory.\n");
}

TEST_F(DiagGetCommandsTest, OsfpJsonWritesEveryAgentOrShowsTheOneAskedFor) {
  controller_.SetReply(kOsfpJson, ParseText<yorngrpc::DiagGetAgentsOSFPJSONReply>(R"pb(
                         agents { key: "ag1" value: "[{\"port\": 1}]" }
                         agents { key: "ag2" value: "[]" }
                       )pb"));
  // Differs from ag1 only in case, so it must not be found.
  const ToolRun missing = RunAdmin({"diag", "get", "osfpjson", "--agent", "AG1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "get osfp-json: failed: agent AG1 not found in replies.\n");
  // The folder is made before the agent is looked up, so it exists even after the failure, but
  // empty.
  EXPECT_TRUE(std::filesystem::is_directory(Work(".osfp-json")));
  EXPECT_TRUE(std::filesystem::is_empty(Work(".osfp-json")));

  // Asking for one agent shows its reply and leaves the folder empty.
  const ToolRun one = RunAdmin({"diag", "get", "jsonosfp", "-a", "ag1"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Response from agent ag1:\n\n[{\"port\": 1}]\n");
  EXPECT_TRUE(std::filesystem::is_empty(Work(".osfp-json")));

  // Without the option each agent gets its own folder with a json_data file holding the reply's
  // text as it came.
  const ToolRun all = RunAdmin({"diag", "get", "osfp-json"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "Successfully fetched OSFP JSON data from all agents! Please check .osfp-json dir\n");
  EXPECT_EQ(test::ReadFile(Work(".osfp-json/ag1/json_data")), "[{\"port\": 1}]");
  EXPECT_EQ(test::ReadFile(Work(".osfp-json/ag2/json_data")), "[]");
}

TEST_F(DiagGetCommandsTest, DumpsStopAtTheFolderOrFileThatCannotBeWritten) {
  // One port without data is enough, since its file is opened even when there is nothing to write.
  controller_.SetReply(kOsfpData, ParseText<yorngrpc::DiagGetAgentsOSFPDataReply>(R"pb(
                         agents {
                           agent_id: "ag1"
                           ports { port_id: OSFP_QCU_LINK_1 }
                         }
                       )pb"));
  // A link to nowhere: nothing exists there, yet no folder can be made.
  std::filesystem::create_directory_symlink(Work("nowhere"), Work(".osfp-data"));
  const ToolRun dangling = RunAdmin({"diag", "get", "osfpdata"});
  EXPECT_EQ(dangling.status, 1);
  EXPECT_EQ(dangling.err, "get osfp-data: failed: mkdir .osfp-data: file exists.\n");

  // An agent's folder that is a file is left to the write, which fails.
  std::filesystem::remove(Work(".osfp-data"));
  std::filesystem::create_directory(Work(".osfp-data"));
  // A file stands where the agent's folder should go, so the error comes from opening a path below
  // it and names the whole path.
  test::WriteFile(Work(".osfp-data/ag1"), "");
  const ToolRun blocked = RunAdmin({"diag", "get", "osfpdata"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "get osfp-data: failed: open .osfp-data/ag1/OSFP_QCU_LINK_1: not a directory.\n");
}

TEST_F(DiagGetCommandsTest, ByChipIdFindsTheFirstExactMatch) {
  // zz's second QCU matches, and the PCI ID shows that it was not simply the agent's first. mm
  // holds chip-b, which differs in case.
  const ToolRun found = RunAdmin({"diag", "get", "qcu", "by-chip-id", "CHIP-B"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "QCU with Chip ID CHIP-B can be found in:\nAgent: zz\nHost: 10.0.0.9\nPCI ID: 0000:02\n");

  // zz has CHIP-A, so a match that ignored case would succeed here.
  const ToolRun other_case = RunAdmin({"diag", "get", "qcu", "by-chip-id", "chip-a"});
  EXPECT_EQ(other_case.status, 1);
  EXPECT_EQ(other_case.out, "");
  EXPECT_EQ(other_case.err, "could not find QCU with Chip ID chip-a\n");

  // This command ends the controller's error text with a line end, which the versions listing
  // leaves out.
  controller_.SetError(kAgentListing, Error("store unreadable"));
  const ToolRun failed = RunAdmin({"diag", "get", "qcu", "by-chip-id", "CHIP-B"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "store unreadable\n");
}

}  // namespace
}  // namespace qavo::cli
