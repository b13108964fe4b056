// The agent commands as an administrator meets them, run in-process
// against a fake controller: what each sends, prints and refuses.
#include "cli/agent/agent_commands.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/cli/tool_run_testing.h"

namespace qavo::cli::agent_commands_tests {
namespace {

// These method paths are the keys under which the fake controller files its canned replies. The
// same form shows up in its answer for a method without a reply, as in "method
// /yorngrpc.AdminService/ListAgents not implemented".
constexpr char kListAgents[] = QAVO_RPC_METHOD_PATH(AdminService, ListAgents);
constexpr char kAttributes[] = QAVO_RPC_METHOD_PATH(AdminService, ListAllQCUAttributes);

// Builds the record part of a listing entry and leaves status and info unset. Used by itself it
// therefore stands for an agent that is down and has reported nothing: the tables show "Down" and
// zero QCUs for it. Tests that need more add to the returned entry.
yorngrpc::ListAgentsReply_Entry AgentEntry(const std::string& id, const std::string& host) {
  yorngrpc::ListAgentsReply_Entry entry;
  entry.mutable_agent()->set_id(id);
  entry.mutable_agent()->mutable_spec()->set_host(host);
  entry.mutable_agent()->mutable_spec()->set_port(8080);
  entry.mutable_agent()->mutable_spec()->mutable_exporter()->set_port(2112);
  entry.mutable_agent()->mutable_spec()->mutable_exporter()->set_metrics_path("/metrics");
  return entry;
}

// An agent that is up and reports a qcum-p2.2 machine with two QCUs.
yorngrpc::ListAgentsReply_Entry UpAgent() {
  // The GWSW version and the QCUoF message stay unset on purpose of the expected text: the first
  // must print as "<undetermined>", and the second must leave no row at all. Setting either here
  // means changing kUpAgentDetails too.
  yorngrpc::ListAgentsReply_Entry entry = AgentEntry("a1", "10.0.0.1");
  entry.mutable_status()->set_up(true);
  yorngrpc::InfoReply& info = *entry.mutable_info();
  info.set_platform(yorngrpc::PT_QCUM_P2W);
  info.set_manufacturer("Acme");
  info.set_discovery_mode(yorngrpc::DM_ZRDA);
  info.set_yorn_version("1.18.0");
  info.set_qcum_sw_version("4.2");
  info.set_host_runtime_version("rt-9");
  info.set_board_serial_number("SN1");
  info.set_part_number("PN1");
  info.set_linux_kernel_version("6.1");
  (*info.mutable_platform_attributes())["power_profile"] = "high";
  info.mutable_hdf()->set_version("h1");
  info.mutable_hdf()->set_hash("abc");
  info.set_qcu_driver_version("d7");
  // 90000 seconds are 86400 + 3600, which the listing prints as "1d 1h 0m 0s"; the 90 seconds
  // below print as "1m 30s".
  info.set_system_uptime(90000);
  info.set_agent_uptime(90);
  // The hardware ids 11 and 12 differ from the positions 0 and 1, so a table that mixed up its QCU
  // and Device columns would fail. Only 11 is online, which gives the "1/2" of the listing.
  for (std::uint32_t hw : {11u, 12u}) {
    yorngrpc::QCUDescription& qcu = *info.add_qcus();
    qcu.set_qcu_hw_id(hw);
    qcu.set_pci_id("0000:0" + std::to_string(hw));
    qcu.set_firmware_version("fw3");
    qcu.set_arch_id(5);
    qcu.set_arch_name("kx");
    qcu.set_num_tiles(64);
    qcu.set_silicon_id("s" + std::to_string(hw));
    qcu.set_online(hw == 11);
  }
  return entry;
}

// The details table as printed for UpAgent, trailing blanks included, since the tests compare
// whole output. The value column is 28 characters wide because of the exporter address, its
// longest value. There is no closing separator: the table printed after it opens with its own, and
// each test appends that second table.
constexpr char kUpAgentDetails[] = R"(----------------------------------------------------
 Agent               | a1                          
 Host                | 10.0.0.1                    
 Port                | 8080                        
 Status              | Up                          
 Exporter            | http://10.0.0.1:2112/metrics
 Platform            | qcum-p2.2                   
 Manufacturer        | Acme                        
 Discovery Mode      | DM_ZRDA                     
 Yorn version        | 1.18.0                      
 QCU-M SW version    | 4.2                         
 Runtime version     | rt-9                        
 Board serial number | SN1                         
 Part number         | PN1                         
 Linux kernel        | 6.1                         
 Power profile       | high                        
 GWSW Version        | <undetermined>              
 HDF Version         | h1                          
 HDF Hash            | abc                         
 QCU driver version  | d7                          
 Num of QCUs         | 2                           
)";

// Adds shorthands for the two replies that the get and list commands read. A reply that has been
// set serves later runs of the same test as well, until another one for that method replaces it.
class AgentCommandsTest : public test::FakeControllerToolTest {
 protected:
  // Replaces the whole listing rather than adding to it, so ReplyAgents({}) takes a test back to a
  // controller without agents.
  void ReplyAgents(const std::vector<yorngrpc::ListAgentsReply_Entry>& entries) {
    yorngrpc::ListAgentsReply reply;
    for (const auto& entry : entries) *reply.add_entries() = entry;
    controller_.SetReply(kListAgents, reply);
  }
  void ReplyAttributes(const yorngrpc::ListQCUAttributesReply& reply) { controller_.SetReply(kAttributes, reply); }
};

// Checks three runs of the create command: with every option given, with the defaults, and with
// validation switched off.
TEST_F(AgentCommandsTest, CreateAgentSendsTheRecordAsTyped) {
  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, CreateAgent), yorngrpc::CreateAgentReply());
  // The second name, b1, is ignored: one request goes out, for a1. The blank in front of the host
  // is deliberate, because the host must reach the controller exactly as typed, even though a host
  // of blanks alone is refused in the next test.
  const test::ToolRun run = Admin({"create", "agent", "a1", "b1", "--host", " 10.0.0.1", "--port", "50051",
                                   "--exporter-port", "9100", "--exporter-metrics-path", "/m"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "create agent (a1): success.\n");
  // An assertion that ends the test on failure, since the line below reads request 0 and needs it
  // to exist.
  ASSERT_EQ(Methods(), std::vector<std::string>{"CreateAgent"});
  const auto& request = RequestOf<yorngrpc::CreateAgentRequest>(0);
  EXPECT_EQ(request.agent().id(), "a1");
  EXPECT_EQ(request.agent().spec().host(), " 10.0.0.1");
  EXPECT_EQ(request.agent().spec().port(), 50051u);
  EXPECT_EQ(request.agent().spec().exporter().port(), 9100u);
  EXPECT_EQ(request.agent().spec().exporter().metrics_path(), "/m");
  EXPECT_TRUE(request.validate());

  const test::ToolRun defaults = Admin({"create", "agent", "a2", "--host", "h"});
  // Requests are numbered afresh for each run, so index 0 is now the request for a2 and not the
  // earlier one for a1. These three values are the defaults that apply when just the host is
  // given.
  EXPECT_EQ(RequestOf<yorngrpc::CreateAgentRequest>(0).agent().spec().port(), 8080u);
  EXPECT_EQ(RequestOf<yorngrpc::CreateAgentRequest>(0).agent().spec().exporter().port(), 2112u);
  EXPECT_EQ(RequestOf<yorngrpc::CreateAgentRequest>(0).agent().spec().exporter().metrics_path(), "/metrics");

  // The quiet flag drops the success line but not the warning that comes with -f. The same flag
  // turns off the request's validate field, which was true in the first run.
  const test::ToolRun forced = Admin({"-q", "create", "agent", "a3", "--host", "h", "-f"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, "WARNING: --force: Agent connection is not validated\n");
  EXPECT_FALSE(RequestOf<yorngrpc::CreateAgentRequest>(0).validate());
}

// Runs bad command lines and controller failures through one table of cases. What tells the two
// kinds apart is whether a request went out, so each case says so in its calls field.
TEST_F(AgentCommandsTest, RefusalsComeBeforeAnyCallAndFailuresShowTheControllersMessage) {
  // Only create and rename get a prepared error. ListAgents is left without a reply, so the "list
  // agents" case shows how the fake's own "not implemented" answer is passed on.
  controller_.SetError(QAVO_RPC_METHOD_PATH(AdminService, CreateAgent), Error("agent a1 already exists"));
  controller_.SetError(QAVO_RPC_METHOD_PATH(AdminService, RenameAgent), Error("agent x is unknown"));
  const struct Case {
    std::vector<std::string> args;
    std::string err;
    bool calls;
  } cases[] = {
      {{"create", "agent"},
       "create agent: failed: Agent name must be provided. Use \"--help\" to get the command syntax",
       false},
      {{"create", "agent", "a1", "--host", "  "},
       "create agent (a1): failed: Host address for the agent must be provided. Use \"--host\" to provide the host "
       "address",
       false},
      {{"create", "agent", "a1", "--host", "h"}, "create agent (a1): failed: agent a1 already exists", true},
      {{"get", "agent"}, "get agent: failed: exactly one agent name should be provided on the command line", false},
      {{"get", "agent", "a", "b"},
       "get agent: failed: exactly one agent name should be provided on the command line",
       false},
      {{"list", "agents"}, "list agents: failed: method /yorngrpc.AdminService/ListAgents not implemented", true},
      {{"remove", "agent"}, "remove agent: failed: No agent specified", false},
      {{"rename", "agent"},
       "rename agent: failed: agent name must be provided. Use \"--help\" to get the command syntax",
       false},
      {{"rename", "agent", "a"},
       "rename agent: failed: precise the new name of the agent. Use \"--help\" to get the command syntax",
       false},
      {{"rename", "agent", "a", "b", "c"},
       "rename agent: failed: too many arguments. Use \"--help\" to get the command syntax",
       false},
      {{"rename", "agent", "a", "a"},
       "rename agent: failed: the old name and the new name are the same. Use \"--help\" to get the command syntax",
       false},
      {{"rename", "agent", "a", ""},
       "rename agent: failed: precise the new name of the agent. Use \"--help\" to get the command syntax",
       false},
      {{"rename", "agents", "x", "y"}, "rename agent: failed: agent x is unknown", true},
  };
  // The expected messages are written without the final period and line break, which are added
  // here once for the whole table. Standard output must stay empty, so a failure can't be mistaken
  // for a result by a script that reads it.
  for (const Case& c : cases) {
    const test::ToolRun run = Admin(c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err + ".\n");
    EXPECT_EQ(run.out, "");
    // Refused input must leave the list of called methods empty, while a failure reported by the
    // controller must not. The message alone would not show that a refusal came before the call.
    EXPECT_EQ(Methods().empty(), !c.calls) << testing::PrintToString(c.args);
  }
}

// The reply holds two agents and the wanted one comes second, so the command has to pick by id and
// can't take the first entry.
TEST_F(AgentCommandsTest, GetAgentShowsDetailsAndQcus) {
  ReplyAgents({AgentEntry("a0", "h0"), UpAgent()});
  ReplyAttributes(yorngrpc::ListQCUAttributesReply());
  const test::ToolRun run = Admin({"get", "agent", "a1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The second table has a width of its own: the two are laid out separately and printed one after
  // the other. Its QCU column counts 0 and 1 while Device shows the hardware ids 11 and 12.
  EXPECT_EQ(run.out, std::string(kUpAgentDetails) +
                         R"(------------------------------------------------------------------------------------
 QCU         | PCI      | Device | Firmware | Architecture | Num Tiles | Silicon ID
------------------------------------------------------------------------------------
 0           | 0000:011 | 11     | fw3      | 5 (kx)       | 64        | s11       
 1           | 0000:012 | 12     | fw3      | 5 (kx)       | 64        | s12       
)");
  // The attributes are requested even without --qcu-attributes, and after the listing. The next
  // check shows that this second request is narrowed to the agent that was asked for.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"ListAgents", "ListAllQCUAttributes"}));
  EXPECT_EQ(RequestOf<yorngrpc::ListQCUAttributesRequest>(1).agents(0), "a1");
}

// An agent without info is still a successful result. The rows from Platform to the driver version
// are absent, the QCU count is 0, and the QCU table is reduced to its header.
TEST_F(AgentCommandsTest, GetAgentOfAnAgentThatIsDown) {
  // Discovered agents are stored under their bare IPv6 address.
  ReplyAgents({AgentEntry("a1", "fd00::7")});
  // A plain get asks for attributes too, so the test supplies an empty reply for that call.
  ReplyAttributes(yorngrpc::ListQCUAttributesReply());
  const test::ToolRun run = Admin({"get", "agent", "a1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The Host row keeps the address as stored, and just the exporter address puts brackets around
  // it, since a port follows the host there.
  EXPECT_EQ(run.out, R"(---------------------------------------------
 Agent       | a1                           
 Host        | fd00::7                      
 Port        | 8080                         
 Status      | Down                         
 Exporter    | http://[fd00::7]:2112/metrics
 Num of QCUs | 0                            
-------------------------------------------------------------------------------
 QCU         | PCI | Device | Firmware | Architecture | Num Tiles | Silicon ID
-------------------------------------------------------------------------------
)");
}

// The entries are added in the order 10, 2, 5 and must come out by number. Sorting them as text
// would put 10 before 2, which is why the ids have different lengths.
TEST_F(AgentCommandsTest, GetAgentShowsQcuAttributesInOrder) {
  ReplyAgents({UpAgent()});
  yorngrpc::ListQCUAttributesReply attributes;
  auto& entry = *attributes.add_entries();
  entry.set_agent("a1");
  // Indexing a protobuf map creates the missing entry, so merely naming qcus[5] below puts a QCU
  // with an empty attribute set into the reply.
  auto& qcus = *entry.mutable_qcu_attributes();
  (*qcus[10].mutable_attributes())["zeta"] = "1";
  (*qcus[10].mutable_attributes())["Alpha"] = "2";
  (*qcus[2].mutable_attributes())["mode"] = "x";
  qcus[5];  // no attributes: no rows
  ReplyAttributes(attributes);
  const test::ToolRun run = Admin({"get", "agent", "a1", "--qcu-attributes"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The QCU number stands on the first row of its group, and a separator divides the groups. QCU 5
  // must leave neither a row nor a second separator behind.
  EXPECT_EQ(run.out, std::string(kUpAgentDetails) + R"(---------------------------------
 QCU         | Attribute | Value
---------------------------------
 2           | mode      | x    
---------------------------------
 10          | Alpha     | 2    
             | zeta      | 1    
)");

  // JSON: the attribute entries alone.
  const test::ToolRun json = Admin({"get", "agent", "a1", "--qcu-attributes", "--showjson"});
  // In JSON the QCU ids are text keys, and "10" comes first here, unlike in the table. The check
  // covers the beginning of the output only.
  EXPECT_TRUE(json.out.starts_with("[\n\t{\n\t\t\"agent\": \"a1\",\n\t\t\"qcu_attributes\": {\n\t\t\t\"10\": {"))
      << json.out;
}

// Each failing case must leave standard output empty, even where part of the answer could have
// been shown. For a2 the details are printable and only the attributes are missing, yet nothing
// appears.
TEST_F(AgentCommandsTest, GetAgentPrintsNothingUnlessEverythingSucceeds) {
  yorngrpc::ListAgentsReply_Entry odd = UpAgent();
  // Protobuf keeps an enum number it has no name for, so the entry carries 7 until the conversion
  // to the tool's own platform type rejects it.
  odd.mutable_info()->set_platform(static_cast<yorngrpc::Platform>(7));
  yorngrpc::ListAgentsReply_Entry down = AgentEntry("a2", "h2");
  ReplyAgents({odd, down});
  ReplyAttributes(yorngrpc::ListQCUAttributesReply());
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", "agent", "a1"},
       "get agent (a1): failed: can't convert undefined value from grpc-platform to platform.\n"},
      {{"get", "agent", "a1", "--qcu-attributes"},
       "get agent (a1): failed: can't convert undefined value from grpc-platform to platform.\n"},
      {{"get", "agent", "a2", "--qcu-attributes"}, "get agent (a2): failed: no attributes found.\n"},
      {{"get", "agent", "a9"}, "get agent (a9): failed: no agent with id \"a9\" found.\n"},
  };
  // The second case also pins the order of the checks: a1 has neither a printable platform nor
  // attributes, and the platform failure is the one reported.
  for (const Case& c : cases) {
    const test::ToolRun run = Admin(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // JSON shows the record whatever the platform, and null without
  // attributes.
  EXPECT_TRUE(Admin({"get", "agent", "a1", "--showjson"}).out.starts_with("{\n\t\"agent\": {\n\t\t\"id\": \"a1\""));
  // Missing attributes are a failure in table form, but here they print as a JSON null.
  EXPECT_EQ(Admin({"get", "agent", "a1", "--showjson", "--qcu-attributes"}).out, "null\n");
}

// The second agent has three warnings and no info, so one listing covers both the extra warning
// rows and the blank or zero cells of an agent that has not reported.
TEST_F(AgentCommandsTest, ListAgentsShowsStatusAndEveryWarning) {
  yorngrpc::ListAgentsReply_Entry warned = AgentEntry("a2", "h2");
  warned.mutable_status()->set_last_error("Not reachable");
  for (const char* warning : {"w1", "w2", "w3"}) warned.mutable_status()->add_warnings(warning);
  ReplyAgents({UpAgent(), warned});
  const test::ToolRun run = Admin({"list", "agents"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The first warning shares the agent's row, and w2 and w3 follow on rows that are blank up to
  // the last column. The unreported agent shows 0/0 QCUs and "0s" for both uptimes.
  EXPECT_EQ(
      run.out,
      R"( Agent       | Host     | Port | Status | Agent Version | QCUs | System uptime | Agent uptime | Last Error    | Warnings
-------------------------------------------------------------------------------------------------------------------------
 a1          | 10.0.0.1 | 8080 | Up     | 1.18.0        | 1/2  | 1d 1h 0m 0s   | 1m 30s       |               |         
 a2          | h2       | 8080 | Down   |               | 0/0  | 0s            | 0s           | Not reachable | w1      
             |          |      |        |               |      |               |              |               | w2      
             |          |      |        |               |      |               |              |               | w3      
-------------------------------------------------------------------------------------------------------------------------
)");

  // The listing is indented by four blanks, whereas the JSON of the get command is indented by
  // tabs. Scripts may compare the text, so the two forms are pinned separately.
  const test::ToolRun json = Admin({"list", "agent", "--showjson"});
  EXPECT_TRUE(json.out.starts_with("{\n    \"entries\": [\n        {\n            \"agent\": {\n")) << json.out;

  // With no agents the table form fails and hints at the create command, while JSON prints an
  // empty entries list. The failure line says "list agents" although the singular word was typed.
  ReplyAgents({});
  EXPECT_EQ(Admin({"list", "agent"}).err,
            "list agents: failed: No agent has been added yet! Use \"create agent\" command to add agents.\n");
  EXPECT_EQ(Admin({"list", "agent", "--showjson"}).out, "{\n    \"entries\": []\n}\n");
}

// Names are removed one request at a time, in the order typed. The removal of a stands and is
// reported, b fails, and c is not attempted, which the two recorded calls prove.
TEST_F(AgentCommandsTest, RemoveAgentStopsAtTheFirstFailure) {
  controller_.SetHandler(
      QAVO_RPC_METHOD_PATH(AdminService, RemoveAgent),
      [](const google::protobuf::Message& request) -> Result<std::shared_ptr<google::protobuf::Message>> {
        // Failing for b alone lets the same handler serve a success first and a failure after it.
        if (dynamic_cast<const yorngrpc::RemoveAgentRequest&>(request).agent_id() == "b") {
          return Fail(Error("agent not found: b"));
        }
        return std::make_shared<yorngrpc::RemoveAgentReply>();
      });
  const test::ToolRun run = Admin({"remove", "agent", "a", "b", "c"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "remove agent (a): success.\n");
  EXPECT_EQ(run.err, "remove agent (b): failed: agent not found: b.\n");
  EXPECT_EQ(Methods(), (std::vector<std::string>{"RemoveAgent", "RemoveAgent"}));
}

// The reply carries b1 although b was typed, so the success line can match only if it takes the
// new id from the reply. The request must still carry b, as typed.
TEST_F(AgentCommandsTest, RenameAgentNamesTheNewIdFromTheReply) {
  yorngrpc::RenameAgentReply reply;
  reply.set_new_agent_id("b1");
  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, RenameAgent), reply);
  const test::ToolRun run = Admin({"rename", "agent", "a1", "b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "rename agent (a1  --> renamed to --> b1): success.\n");
  EXPECT_EQ(RequestOf<yorngrpc::RenameAgentRequest>(0).old_agent_id(), "a1");
  EXPECT_EQ(RequestOf<yorngrpc::RenameAgentRequest>(0).new_agent_id(), "b");
}

}  // namespace
}  // namespace qavo::cli::agent_commands_tests
