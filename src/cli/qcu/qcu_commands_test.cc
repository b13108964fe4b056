// The QCU listings and the diag qcu commands against a controller served in
// the test: exact tables and JSON, the requests sent, and the refusals that
// make no call.
#include "cli/qcu/qcu_commands.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/model/proto_testing.h"

namespace qavo::cli {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::ParseText;
using test::Line;
using test::RunAdmin;
using test::RunTool;
using test::ToolRun;

// The paths under which a test programs a reply or an error and later finds the recorded calls,
// for example /yorngrpc.AdminService/ListAgents.
constexpr auto kListAgentsMethod = QAVO_RPC_METHOD_PATH(AdminService, ListAgents);
// The same listing exists on two services, this one for the administrator tool and the next one
// for the user tool.
constexpr auto kListAllAttributes = QAVO_RPC_METHOD_PATH(AdminService, ListAllQCUAttributes);
constexpr auto kListAttributes = QAVO_RPC_METHOD_PATH(UserService, ListQCUAttributes);
constexpr auto kGetAttributes = QAVO_RPC_METHOD_PATH(DiagService, GetAgentQcuAttributes);
constexpr auto kSetAttributes = QAVO_RPC_METHOD_PATH(DiagService, SetAgentQcuAttributes);
constexpr auto kAttach = QAVO_RPC_METHOD_PATH(DiagService, AttachQcu);
constexpr auto kDetach = QAVO_RPC_METHOD_PATH(DiagService, DetachQcu);

// ag1 reports hardware ids 2 and 0 in that order; ag2 has no
// self-description.
constexpr std::string_view kTwoAgents = R"pb(
  entries {
    agent { id: "ag1" }
    info {
      qcus { qcu_hw_id: 2 pci_id: "0000:3b" firmware_version: "1.4" arch_id: 7 arch_name: "kep" qcu_id_attr: "A" }
      qcus { qcu_hw_id: 0 pci_id: "0000:5e" firmware_version: "1.5" arch_id: 7 arch_name: "kep" silicon_id: "s0" }
    }
  }
  entries { agent { id: "ag2" } }
)pb";

// Hardware ids 10, 2 and 0 on ag1, of which 2 has no attribute.
constexpr std::string_view kAttributes = R"pb(
  entries {
    agent: "ag1"
    qcu_attributes {
      key: 10
      value { attributes { key: "threshold" value: "5" } }
    }
    qcu_attributes {
      key: 2
      value {}
    }
    qcu_attributes {
      key: 0
      value {
        attributes { key: "b" value: "2" }
        attributes { key: "a" value: "1" }
      }
    }
  }
)pb";

// A test sets a reply or an error for a method path, runs the tool, and then reads the calls and
// requests that the controller recorded. A method with nothing set answers that it is not
// implemented.
class QcuCommandsTest : public test::FakeControllerToolTest {};

TEST_F(QcuCommandsTest, ListQcuShowsPositionsAndDevices) {
  // The hardware ids arrive as 2 and 0 and must stay in that order, since the table numbers the
  // QCUs by position.
  controller_.SetReply(kListAgentsMethod, ParseText<yorngrpc::ListAgentsReply>(std::string(kTwoAgents)));
  const ToolRun run = RunAdmin({"list", "qcus"});
  EXPECT_EQ(run.status, 0) << run.err;
  // QCU counts 0, 1 while Device shows the hardware ids 2, 0. The agent's name stands on its first
  // row only, and ag2, which has no QCUs, does not appear.
  EXPECT_EQ(run.out, " Agent       | QCU | PCI     | Device | Firmware | Architecture | QcuIdAttr\n" + Line(76) +
                         " ag1         | 0   | 0000:3b | 2      | 1.4      | 7 (kep)      | A        \n"
                         "             | 1   | 0000:5e | 0      | 1.5      | 7 (kep)      |          \n" +
                         Line(76));
}

TEST_F(QcuCommandsTest, ListQcuWritesOneRecordPerAgent) {
  // No reply has been set yet, so the call fails. This shows the listing's error form: a "list
  // qcus: failed:" prefix and a closing full stop.
  const ToolRun none = RunAdmin({"list", "qcu", "--showjson"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "list qcus: failed: method /yorngrpc.AdminService/ListAgents not implemented.\n");

  // No agents at all give an empty array, unlike an agent without QCUs, whose list is null.
  controller_.SetReply(kListAgentsMethod, yorngrpc::ListAgentsReply());
  EXPECT_EQ(RunAdmin({"list", "qcu", "--showjson"}).out, "[]\n");

  controller_.SetReply(kListAgentsMethod, ParseText<yorngrpc::ListAgentsReply>(std::string(kTwoAgents)));
  const ToolRun run = RunAdmin({"list", "qcu", "--showjson"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Unset fields are written with their defaults, such as false, 0 or an empty text, so a reader
  // finds the same keys in each QCU. Unlike the table, this form keeps ag2.
  EXPECT_EQ(run.out, R"([
	{
		"AgentID": "ag1",
		"QCUs": [
			{
				"qcu_hw_id": 2,
				"pci_id": "0000:3b",
				"zrda_id": 0,
				"firmware_version": "1.4",
				"online": false,
				"arch_name": "kep",
				"arch_id": 7,
				"qcu_id_attr": "A",
				"num_tiles": 0,
				"silicon_id": ""
			},
			{
				"qcu_hw_id": 0,
				"pci_id": "0000:5e",
				"zrda_id": 0,
				"firmware_version": "1.5",
				"online": false,
				"arch_name": "kep",
				"arch_id": 7,
				"qcu_id_attr": "",
				"num_tiles": 0,
				"silicon_id": "s0"
			}
		]
	},
	{
		"AgentID": "ag2",
		"QCUs": null
	}
]
)");
}

TEST_F(QcuCommandsTest, ListQcuAttributesAsksTheServiceOfTheTool) {
  // Both services get the same reply, so only the recorded method paths can show which one a tool
  // asked.
  const auto attributes = ParseText<yorngrpc::ListQCUAttributesReply>(std::string(kAttributes));
  controller_.SetReply(kListAllAttributes, attributes);
  controller_.SetReply(kListAttributes, attributes);

  // The extra word is there to show that the listing takes no notice of arguments.
  const ToolRun admin = RunAdmin({"list", "qcu-attrs", "ignored"});
  EXPECT_EQ(admin.status, 0) << admin.err;
  // Rows follow the numeric order 0, 10, and names the text order a, b, although the reply has
  // neither. Id 2 has no attributes and so no row. The number given to Line is one more than the
  // length of a row: 13+1+5+1+11+1+6 = 38, hence 39. A longer name or value in the reply would
  // change it.
  EXPECT_EQ(admin.out, " Agent       | QCU | Attribute | Value\n" + Line(39) +
                           " ag1         | 0   | a         | 1    \n"
                           "             |     | b         | 2    \n"
                           "             | 10  | threshold | 5    \n" +
                           Line(39));
  const ToolRun user = RunTool(CliType::USER, {"list", "qcu-attr", "--showjson"});
  EXPECT_EQ(user.status, 0) << user.err;
  // Here the ids are JSON keys and sort as text, so "10" comes before "2", the reverse of the
  // table's order. Id 2 is kept, with null for its missing attributes.
  EXPECT_EQ(user.out, R"({
	"entries": [
		{
			"agent": "ag1",
			"qcu_attributes": {
				"0": {
					"attributes": {
						"a": "1",
						"b": "2"
					}
				},
				"10": {
					"attributes": {
						"threshold": "5"
					}
				},
				"2": {
					"attributes": null
				}
			}
		}
	]
}
)");
  // Exactly one listing call per run, each to the service of its own tool. The comparison is of
  // the whole list, so a tool that asked both services would fail here.
  EXPECT_EQ(MethodsCalled(), (std::vector<std::string>{kListAllAttributes, kListAttributes}));
  ExpectSameMessage("", Requests<yorngrpc::ListQCUAttributesRequest>(kListAttributes).at(0));
  ExpectSameMessage("", Requests<yorngrpc::ListQCUAttributesRequest>(kListAllAttributes).at(0));

  // Replaces the reply set above for this one method. The alias used next differs from the earlier
  // ones, so that spelling is covered too.
  controller_.SetError(kListAttributes, Error("no allocation"));
  const ToolRun failed = RunTool(CliType::USER, {"list", "qcu-attributes"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "list qcu attributes: failed: no allocation.\n");
}

TEST_F(QcuCommandsTest, ListQcuIsForAdministratorsOnly) {
  // The user tool knows no qcu under list, so the word counts as a stray argument and the group's
  // own message appears. No listing call is made.
  const ToolRun run = RunTool(CliType::USER, {"list", "qcu"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "list: failed: Specify an entity to list. Use \"--help\" to list available commands.\n");
  EXPECT_TRUE(MethodsCalled().empty());
}

TEST_F(QcuCommandsTest, GetAttributeAsksForTheChosenQcus) {
  // Key 3 is given before key 1 so that the table has to sort them.
  controller_.SetReply(kGetAttributes, ParseText<yorngrpc::DiagGetQcuAttributesReply>(R"pb(
                         qcu_attributes {
                           key: 3
                           value { attributes { key: "qcu_error_threshold_num" value: "40" } }
                         }
                         qcu_attributes {
                           key: 1
                           value { attributes { key: "qcu_error_threshold_num" value: "7" } }
                         }
                       )pb"));
  const ToolRun table = RunAdmin({"diag", "qcu", "get", "qcu_error_threshold_num", "ag1"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, " QCU         | Attribute               | Value\n" + Line(47) +
                           " 1           | qcu_error_threshold_num | 7    \n"
                           " 3           | qcu_error_threshold_num | 40   \n" +
                           Line(47));

  // The first --qcus replaces the default list 0 to 3, and a later one adds to it. So "3,1"
  // followed by "0" must reach the controller as 3, 1, 0, in the order typed.
  const ToolRun json =
      RunAdmin({"diag", "qcu", "get", "qcu_error_threshold_seconds", "ag2", "--qcus", "3,1", "--qcus=0", "--showjson"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The reply set above answers this request as well, whatever attribute and agent it names, so
  // only the start of the output is checked here. What was asked is checked on the requests below.
  EXPECT_TRUE(json.out.starts_with("{\n\t\"qcu_attributes\": {\n\t\t\"1\": {\n")) << json.out;

  const auto requests = Requests<yorngrpc::DiagGetQcuAttributesRequest>(kGetAttributes);
  // Fatal, because the lines below index the list.
  ASSERT_EQ(requests.size(), 2u);
  ExpectSameMessage(R"pb(agent: "ag1"
                         attr_types: QCU_ERR_THRESHOLD_NUM
                         qcu_hw_ids: [ 0, 1, 2, 3 ])pb",
                    requests[0]);
  ExpectSameMessage(R"pb(agent: "ag2"
                         attr_types: QCU_ERR_THRESHOLD_SECONDS
                         qcu_hw_ids: [ 3, 1, 0 ])pb",
                    requests[1]);

  // An error with a status code is printed in the full RPC form, code name included, and without
  // the verb prefix that a missing agent name gets.
  controller_.SetError(kGetAttributes, Error("agent \"ag9\" is not found").WithCode(grpc::StatusCode::NOT_FOUND));
  const ToolRun failed = RunAdmin({"diag", "qcu", "get", "qcu_error_threshold_num", "ag9"});
  EXPECT_EQ(failed.status, 1);
  // The call fails before the table is started, so not even a header is printed.
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "rpc error: code = NotFound desc = agent \"ag9\" is not found\n");
}

TEST_F(QcuCommandsTest, SetAttributeSendsTheValueGiven) {
  controller_.SetReply(kSetAttributes, yorngrpc::DiagSetQcuAttributesReply());
  // Zero must count as a given value. A check on the number instead of on the option would refuse
  // this run.
  const ToolRun zero = RunAdmin({"diag", "qcu", "set", "qcu_error_threshold_seconds", "ag1", "--value", "0"});
  EXPECT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(zero.out, "");
  // The largest 64-bit value must arrive digit for digit, and a single --qcus must replace the
  // default list rather than extend it.
  const ToolRun big =
      RunAdmin({"diag", "qcu", "set", "qcu_error_threshold_num", "ag1", "--value=18446744073709551615", "--qcus", "2"});
  EXPECT_EQ(big.status, 0) << big.err;
  const auto requests = Requests<yorngrpc::DiagSetQcuAttributesRequest>(kSetAttributes);
  ASSERT_EQ(requests.size(), 2u);
  ExpectSameMessage(R"pb(agent: "ag1"
                         attr_type: QCU_ERR_THRESHOLD_SECONDS
                         value: "0"
                         qcu_hw_ids: [ 0, 1, 2, 3 ])pb",
                    requests[0]);
  ExpectSameMessage(R"pb(agent: "ag1" attr_type: QCU_ERR_THRESHOLD_NUM value: "18446744073709551615" qcu_hw_ids: 2)pb",
                    requests[1]);

  // An error without a status code is printed as its bare message, in contrast to the NotFound
  // case of the get test.
  controller_.SetError(kSetAttributes, Error("agent ag1: refused"));
  const ToolRun failed = RunAdmin({"diag", "qcu", "set", "qcu_error_threshold_num", "ag1", "--value", "3"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "agent ag1: refused\n");
}

TEST_F(QcuCommandsTest, AttributeCommandsRefuseBeforeAnyCall) {
  // Two kinds of refusal are mixed here. A missing agent or value is found by the action, while a
  // malformed --qcus or --value is found by the parser, before the action runs.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"diag", "qcu", "set", "qcu_error_threshold_seconds", "ag1"}, "--value needs to be provided a value\n"},
      {{"diag", "qcu", "get", "qcu_error_threshold_num"},
       "get (qcu_error_threshold_num): failed: Agent name must be provided. Use \"--help\" to get the command "
       "syntax.\n"},
      {{"diag", "qcu", "set", "qcu_error_threshold_num", "--value", "1"},
       "set (qcu_error_threshold_num): failed: Agent name must be provided. Use \"--help\" to get the command "
       "syntax.\n"},
      // Past 32 bits a hardware id names no QCU: refused, never cut to
      // QCU 0.
      {{"diag", "qcu", "set", "qcu_error_threshold_num", "ag1", "--value", "1", "--qcus", "1,4294967296"},
       "invalid argument \"1,4294967296\" for \"--qcus\" flag: unsigned integer \"4294967296\" is out of range.\n"},
      {{"diag", "qcu", "get", "qcu_error_threshold_num", "ag1", "--qcus", "-1"},
       "invalid argument \"-1\" for \"--qcus\" flag: invalid unsigned integer \"-1\".\n"},
      {{"diag", "qcu", "set", "qcu_error_threshold_num", "ag1", "--value", "ten"},
       "invalid argument \"ten\" for \"--value\" flag: invalid unsigned integer \"ten\".\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunAdmin(c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    // Only the end is compared, which leaves room for anything the parser prints ahead of its last
    // line.
    EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
  }
  // Checked once after the loop: a call made by any of the cases would still be on record here.
  EXPECT_TRUE(MethodsCalled().empty());
}

TEST_F(QcuCommandsTest, AttachAndDetachNameTheQcu) {
  // Empty replies are enough, because the commands look only at success and build their line from
  // the arguments.
  controller_.SetReply(kAttach, yorngrpc::DiagAttachQcuReply());
  controller_.SetReply(kDetach, yorngrpc::DiagDetachQcuReply());
  // 4294967295 is the largest 32-bit number and must be accepted; the next test refuses the number
  // after it.
  const ToolRun attach = RunAdmin({"diag", "qcu", "attach", "ag1", "4294967295"});
  EXPECT_EQ(attach.status, 0) << attach.err;
  EXPECT_EQ(attach.out, "Attached to QCU ag1:4294967295\n");
  const ToolRun detach = RunAdmin({"diag", "qcu", "detach", "ag1", "3"});
  EXPECT_EQ(detach.out, "Detached from QCU ag1:3\n");
  // The printed line comes from the tool's own arguments, so the request itself is checked to show
  // that the same agent and id were sent.
  ExpectSameMessage(R"pb(qcu { agent_id: "ag1" qcu_hw_id: 4294967295 })pb",
                    Requests<yorngrpc::DiagAttachQcuRequest>(kAttach).at(0));
  ExpectSameMessage(R"pb(qcu { agent_id: "ag1" qcu_hw_id: 3 })pb",
                    Requests<yorngrpc::DiagDetachQcuRequest>(kDetach).at(0));

  // The failure text is the controller's message alone, with no prefix naming the command.
  controller_.SetError(kDetach, Error("QCU 3 is busy"));
  const ToolRun failed = RunAdmin({"diag", "qcu", "detach", "ag1", "3"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "QCU 3 is busy\n");
}

TEST_F(QcuCommandsTest, AttachRefusesWhatIsNoHardwareId) {
  // The first four ids fail the digit check, and the last passes it but is one above the 32-bit
  // limit, hence its different message. The "--" makes the parser take -1 as an argument instead
  // of an option. The empty text still counts as an argument, so that case gets past the count
  // check and reaches the id check.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"diag", "qcu", "attach", "ag1", "two"}, "two is not a valid numeric QCU Hardware ID\n"},
      {{"diag", "qcu", "attach", "ag1", "--", "-1"}, "-1 is not a valid numeric QCU Hardware ID\n"},
      {{"diag", "qcu", "detach", "ag1", ""}, " is not a valid numeric QCU Hardware ID\n"},
      {{"diag", "qcu", "attach", "ag1", "0x1"}, "0x1 is not a valid numeric QCU Hardware ID\n"},
      {{"diag", "qcu", "attach", "ag1", "4294967296"}, "unsigned integer \"4294967296\" is out of range\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunAdmin(c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    // Compared whole: the action reports these itself, so no usage text surrounds them.
    EXPECT_EQ(run.err, c.err);
  }
  // The count is checked before the action, so the message speaks of arguments and the id is never
  // looked at.
  const ToolRun one_argument = RunAdmin({"diag", "qcu", "attach", "ag1"});
  EXPECT_EQ(one_argument.status, 1);
  EXPECT_TRUE(one_argument.err.starts_with("Error: accepts 2 arg(s), received 1\n")) << one_argument.err;
  EXPECT_TRUE(MethodsCalled().empty());
}

TEST_F(QcuCommandsTest, BareGroupsShowTheirHelp) {
  // The first element spells out its type because the list's type is deduced from it; the bare
  // braces after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diag", "qcu"}, {"diag", "qcu", "get"}, {"diag", "qcu", "set", "unknown"}}) {
    const ToolRun run = RunAdmin(args);
    // These groups show help and succeed, even when an unknown word follows, as in "set unknown".
    // The list group fails in the same situation.
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args);
    // Only the first two words are compared. The usage lines of the get and set groups begin with
    // the same "diag qcu", so one expectation fits the three runs.
    EXPECT_NE(run.out.find("Usage:\n  qavo-admin " + args[0] + " " + args[1]), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // Showing help must not reach the controller's QCU methods.
  EXPECT_TRUE(MethodsCalled().empty());
}

}  // namespace
}  // namespace qavo::cli
