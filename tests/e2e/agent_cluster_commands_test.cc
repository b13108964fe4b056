// qavo-admin's agent and cluster commands as processes against
// qavo-server as a process in front of a simulated fleet of two machines:
// an agent's and a cluster's details as tables and JSON, a deprecated
// topology name, and the refusals of the tool and of the server.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "two_agent_fleet_testing.h"

namespace qavo::test::agent_cluster_fleet_tests {
namespace {

// The JSON text with the values that change from run to run, the machine's
// uptimes and its clock, replaced by N.
std::string WithoutTimes(const std::string& json) {
  // The quotes around the digits are optional and lie outside group 1, so a number and a number
  // written as text come out alike: both "agent_uptime": 37 and "agent_uptime": "37" become
  // "agent_uptime": N. The raw string needs its re delimiter because the pattern itself contains a
  // closing parenthesis followed by a quote, which would end a plain one.
  static const std::regex kTimes(R"re(("(system_uptime|agent_uptime|current_time)": )"?[0-9]+"?)re");
  // Group 1 puts the key, colon and space back. The bare N is not valid JSON, so the result serves
  // for comparing text, and a test that parses a reply must take it unmasked.
  return std::regex_replace(json, kTimes, "$1N");
}

// The expected texts below are built around the port of the running fleet instead of a fixed
// number.
class AgentClusterFleetTest : public TwoAgentFleetTest {
 protected:
  // The keys are the fleet's machine names, not the agent ids: in these tests d0-m0 is the machine
  // of agent a1 and d0-m1 that of a2.
  std::string Port(const std::string& machine) const { return std::to_string(fleet_->ports().at(machine)); }
};

// The same agent is asked for in four forms: the plain table, the table with attributes, and both
// again as JSON. The first two share their upper part, so it is built once.
TEST_F(AgentClusterFleetTest, GetAgentShowsItsDetailsQcusAndAttributes) {
  const std::string port = Port("d0-m0");
  // The value column is 29 characters wide, the length of the exporter's address, which is the
  // longest value. The port is known at run time only, so its padding is computed: a port of five
  // digits is followed by 24 spaces. The spaces at the line ends are part of the comparison, and
  // an editor that strips them breaks the test.
  const std::string details =
      "------------------------------------------------------\n"
      " Agent                | a1                           \n"
      " Host                 | 127.0.0.1                    \n"
      " Port                 | " +
      port + std::string(29 - port.size(), ' ') + "\n" +
      R"( Status               | Up                           
 Exporter             | http://127.0.0.1:2112/metrics
 Platform             | qcum-p2                      
 Manufacturer         | Qavo Simulated Machines      
 Discovery Mode       | DM_FAKE                      
 Yorn version         | 1.18.0                       
 QCU-M SW version     | 1.4.0                        
 Runtime version      | 3.2.0                        
 Board serial number  | SIMB00000                    
 Part number          | QCUM-P2-SIM                  
 Linux kernel         | 6.1.0-18-amd64               
 Power profile        | default                      
 GWSW Version         | 2.7.1                        
 QCUoF server version | 2.1.0                        
 HDF Version          | 1.9.0                        
 HDF Hash             | 5f1e9c2a                     
 QCU driver version   | 3.2.0                        
 Num of QCUs          | 4                            
)";
  // The table of QCUs follows the details directly, and its first rule of dashes doubles as the
  // lower border of the details.
  EXPECT_EQ(AdminSucceeds({"get", "agent", "a1"}),
            details + R"(-----------------------------------------------------------------------------------------
 QCU         | PCI          | Device | Firmware | Architecture | Num Tiles | Silicon ID 
-----------------------------------------------------------------------------------------
 0           | 0000:41:00.0 | 0      | 1.9.3    | 2 (qcu2)     | 1472      | SIMQ00000-0
 1           | 0000:42:00.0 | 1      | 1.9.3    | 2 (qcu2)     | 1472      | SIMQ00000-1
 2           | 0000:43:00.0 | 2      | 1.9.3    | 2 (qcu2)     | 1472      | SIMQ00000-2
 3           | 0000:44:00.0 | 3      | 1.9.3    | 2 (qcu2)     | 1472      | SIMQ00000-3
)");
  // With the flag the attributes take the place of the QCU table and do not come in addition to
  // it. The QCU's number stands in the first of its three rows, and a rule closes the group.
  EXPECT_EQ(AdminSucceeds({"get", "agent", "a1", "--qcu-attributes"}),
            details + R"(-------------------------------------------------------
 QCU         | Attribute                   | Value    
-------------------------------------------------------
 0           | qcu error state             | no errors
             | qcu_error_threshold_num     | 10       
             | qcu_error_threshold_seconds | 60       
-------------------------------------------------------
 1           | qcu error state             | no errors
             | qcu_error_threshold_num     | 10       
             | qcu_error_threshold_seconds | 60       
-------------------------------------------------------
 2           | qcu error state             | no errors
             | qcu_error_threshold_num     | 10       
             | qcu_error_threshold_seconds | 60       
-------------------------------------------------------
 3           | qcu error state             | no errors
             | qcu_error_threshold_num     | 10       
             | qcu_error_threshold_seconds | 60       
)");

  // This form is indented by tabs and writes enumerations as numbers, here platform 3 and
  // discovery mode 2, and absent warnings as null. The list command below prints the same agent
  // with names and an empty array, so the two expectations cannot share their text. The masking
  // hides whether the times are quoted.
  EXPECT_EQ(WithoutTimes(AdminSucceeds({"get", "agent", "a1", "--showjson"})), R"({
	"agent": {
		"id": "a1",
		"spec": {
			"host": "127.0.0.1",
			"port": )" + port + R"(,
			"exporter": {
				"port": 2112,
				"metrics_path": "/metrics"
			}
		}
	},
	"info": {
		"yorn_version": "1.18.0",
		"host_runtime_version": "3.2.0",
		"manufacturer": "Qavo Simulated Machines",
		"platform": 3,
		"discovery_mode": 2,
		"qcus": [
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
			{
				"qcu_hw_id": 1,
				"pci_id": "0000:42:00.0",
				"zrda_id": 2,
				"firmware_version": "1.9.3",
				"online": true,
				"arch_name": "qcu2",
				"arch_id": 2,
				"qcu_id_attr": "1",
				"num_tiles": 1472,
				"silicon_id": "SIMQ00000-1"
			},
			{
				"qcu_hw_id": 2,
				"pci_id": "0000:43:00.0",
				"zrda_id": 3,
				"firmware_version": "1.9.3",
				"online": true,
				"arch_name": "qcu2",
				"arch_id": 2,
				"qcu_id_attr": "2",
				"num_tiles": 1472,
				"silicon_id": "SIMQ00000-2"
			},
			{
				"qcu_hw_id": 3,
				"pci_id": "0000:44:00.0",
				"zrda_id": 4,
				"firmware_version": "1.9.3",
				"online": true,
				"arch_name": "qcu2",
				"arch_id": 2,
				"qcu_id_attr": "3",
				"num_tiles": 1472,
				"silicon_id": "SIMQ00000-3"
			}
		],
		"hdf": {
			"version": "1.9.0",
			"hash": "5f1e9c2a"
		},
		"qcuof": {
			"server_version": "2.1.0"
		},
		"board_serial_number": "SIMB00000",
		"part_number": "QCUM-P2-SIM",
		"gwsw_version": "2.7.1",
		"qcu_driver_version": "3.2.0",
		"linux_kernel_version": "6.1.0-18-amd64",
		"system_uptime": N,
		"agent_uptime": N,
		"qcum_sw_version": "1.4.0",
		"platform_attributes": {
			"power_profile": "default"
		},
		"current_time": N
	},
	"status": {
		"up": true,
		"last_error": "",
		"warnings": null
	}
}
)");
  // Together the two flags give an array with an object for the agent, holding the attributes
  // alone, without the details. There are no times in the parts compared here, so nothing is
  // masked.
  const std::string attributes = AdminSucceeds({"get", "agent", "a1", "--qcu-attributes", "--showjson"});
  // The beginning fixes the layout and the first QCU in full, up to the opening of the second. On
  // failure the whole output is printed, since a failed starts_with shows just false.
  EXPECT_TRUE(attributes.starts_with(R"([
	{
		"agent": "a1",
		"qcu_attributes": {
			"0": {
				"attributes": {
					"qcu error state": "no errors",
					"qcu_error_threshold_num": "10",
					"qcu_error_threshold_seconds": "60"
				}
			},
			"1": {
)")) << attributes;
  // The end fixes the closing brackets and the final newline, so nothing may be printed after the
  // array.
  EXPECT_TRUE(attributes.ends_with("\n\t\t}\n\t}\n]\n")) << attributes;
  // The two checks above leave the middle open. Parsing shows that it is well formed, and the
  // count shows that it holds all four QCUs.
  EXPECT_EQ(nlohmann::json::parse(attributes)[0]["qcu_attributes"].size(), 4u);
}

TEST_F(AgentClusterFleetTest, ListAgentsAsJson) {
  // The times are masked before the text is cut into pieces, because the middle piece runs across
  // them.
  const std::string listed = WithoutTimes(AdminSucceeds({"list", "agents", "--showjson"}));
  // The reply is long, so it is compared at its beginning, at the seam between the agents and at
  // its end. Here the indent is four spaces and enumerations appear by name, PT_QCUM_P2 where the
  // get command prints 3.
  EXPECT_TRUE(listed.starts_with(R"({
    "entries": [
        {
            "agent": {
                "id": "a1",
                "spec": {
                    "host": "127.0.0.1",
                    "port": )" + Port("d0-m0") +
                                 R"(,
                    "exporter": {
                        "port": 2112,
                        "metrics_path": "/metrics"
                    }
                }
            },
            "info": {
                "yorn_version": "1.18.0",
                "host_runtime_version": "3.2.0",
                "manufacturer": "Qavo Simulated Machines",
                "platform": "PT_QCUM_P2",
                "discovery_mode": "DM_FAKE",
                "qcus": [
                    {
                        "qcu_hw_id": 0,
)")) << listed;
  // This piece runs from the end of a1's entry into the start of a2's. Finding it unbroken proves
  // that a2 directly follows a1 and that each port stands with its own agent.
  const std::string a1_times_and_status = R"(
                "system_uptime": N,
                "agent_uptime": N,
                "qcum_sw_version": "1.4.0",
                "platform_attributes": {
                    "power_profile": "default"
                },
                "current_time": N
            },
            "status": {
                "up": true,
                "last_error": "",
                "warnings": []
            }
        },
        {
            "agent": {
                "id": "a2",
                "spec": {
                    "host": "127.0.0.1",
                    "port": )" + Port("d0-m1") +
                                          ",\n";
  // The position of the piece is not fixed, because the QCUs before it are not compared as text.
  EXPECT_NE(listed.find(a1_times_and_status), std::string::npos) << listed;
  // The end closes the status of the last agent and the list itself, so no third entry can follow.
  EXPECT_TRUE(listed.ends_with(R"(
            "status": {
                "up": true,
                "last_error": "",
                "warnings": []
            }
        }
    ]
}
)")) << listed;

  // The uptimes are whole seconds, written as texts in this form.
  const nlohmann::json reply = nlohmann::json::parse(AdminSucceeds({"list", "agents", "--showjson"}));
  // This must be an ASSERT: the lines below index into a constant JSON value, where reading an
  // element that does not exist is undefined, so the test has to stop here if the count is wrong.
  ASSERT_EQ(reply["entries"].size(), 2u);
  // Both agents are checked, which the text comparison above does not do for the times of a2.
  for (const nlohmann::json& entry : reply["entries"]) {
    for (const char* key : {"system_uptime", "agent_uptime", "current_time"}) {
      // Reading the value as a string throws if the reply holds a number. This is the check that
      // the times are texts, since the masking drops the quotes and would accept either form.
      const std::string value = entry["info"][key].get<std::string>();
      // An empty text has no character outside the digits, so it would pass the next check
      // unnoticed.
      EXPECT_FALSE(value.empty());
      // A sign, a decimal point or a unit fails here, which is what holds the times to whole,
      // non-negative numbers.
      EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << key << ": " << value;
    }
    EXPECT_EQ(entry["info"]["qcus"].size(), 4u);
  }
  // The two machines are alike in most values, but their serial numbers differ: a1 has SIMB00000.
  // This shows that the second entry carries the details of its own machine and not a copy of the
  // first.
  EXPECT_EQ(reply["entries"][1]["info"]["board_serial_number"], "SIMB00001");
}

// One cluster over both agents is read back as a table, as JSON from the get command and as JSON
// from the list command.
TEST_F(AgentClusterFleetTest, GetClusterAndClustersAsJson) {
  // No topology is given, so the LOOPED and MESH expected below are the defaults.
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1,a2"});
  // An entry reads as topology id, agent and the QCU's number on that agent. The ids run on across
  // the agents, so 5=a2:1 is the second QCU of a2 after the four of a1.
  EXPECT_EQ(AdminSucceeds({"get", "cluster", "c1"}), R"(-------------------------------------------------
 Cluster           | c1                         
 GW-Link Topology  | LOOPED                     
 Number of QLDs    | 1                          
 QCU-Link Topology | MESH                       
 Number of QCUs    | 8                          
 QCUs              | QCU-Link Domain 0          
                   | 0=a1:0 1=a1:1 2=a1:2 3=a1:3
                   | 4=a2:0 5=a2:1 6=a2:2 7=a2:3
-------------------------------------------------
)");

  // A cluster as listed carries no platform.
  std::string qcus;
  // The loop writes the eight QCUs in the order of their topology ids. For i = 6 the agent is a2,
  // as 6 / 4 + 1 = 2, and the hardware id is 6 % 4 = 2. The last one gets no comma, as JSON allows
  // none before a closing bracket.
  for (int i = 0; i < 8; ++i) {
    qcus += R"(
					{
						"agent_id": "a)" +
            std::to_string(i / 4 + 1) + R"(",
						"qcu_hw_id": )" +
            std::to_string(i % 4) + R"(,
						"topology_id": )" +
            std::to_string(i) + R"(,
						"qculink_domain_id": 0
					})" +
            (i < 7 ? "," : "");
  }
  // As with the agent, the get command indents by tabs and writes numbers: topology 2 is the
  // LOOPED of the table, 1 the MESH, and platform 0 the undefined one.
  EXPECT_EQ(AdminSucceeds({"get", "cluster", "c1", "--showjson"}), R"({
	"id": "c1",
	"spec": {
		"topology": 2,
		"qcu_link_domains": [
			{
				"topology": 1,
				"qcus": [)" + qcus + R"(
				]
			}
		],
		"platform": 0
	}
}
)");

  // The singular is accepted here as well as the plural used by the tests below.
  const std::string listed = AdminSucceeds({"list", "cluster", "--showjson"});
  // The list command gives the names for the same values, with the kind of topology in the prefix.
  EXPECT_TRUE(listed.starts_with(R"({
    "clusters": [
        {
            "id": "c1",
            "spec": {
                "topology": "GWLD_TT_LOOPED",
                "qcu_link_domains": [
                    {
                        "topology": "QCULD_TT_MESH",
                        "qcus": [
                            {
                                "agent_id": "a1",
                                "qcu_hw_id": 0,
                                "topology_id": 0,
                                "qculink_domain_id": 0
                            },
)")) << listed;
  // The last QCU is a2's fourth, with topology id 7, which together with the beginning fixes the
  // order at both ends.
  EXPECT_TRUE(listed.ends_with(R"(
                            {
                                "agent_id": "a2",
                                "qcu_hw_id": 3,
                                "topology_id": 7,
                                "qculink_domain_id": 0
                            }
                        ]
                    }
                ],
                "platform": "PT_UNDEFINED"
            }
        }
    ]
}
)")) << listed;
  // The count covers the six QCUs between the two that were compared as text.
  EXPECT_EQ(nlohmann::json::parse(listed)["clusters"][0]["spec"]["qcu_link_domains"][0]["qcus"].size(), 8u);
}

TEST_F(AgentClusterFleetTest, ADeprecatedTopologyNameIsTakenWithItsWarning) {
  // Status, output and error text matter separately here, so the run itself is kept. The -q
  // silences the lines that report success, but not the warning.
  const RunResult run = RunAdmin({"-q", "create", "cluster", "c3", "--agents", "a1", "-t", "hamster"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The warning goes to the error stream although the command succeeds, which leaves the output
  // empty.
  EXPECT_EQ(run.err, "WARNING: 'hamster' topology is deprecated and is going away. Use 'torus' instead\n");
  // The cluster is stored under the current name, so the old one does not show up again in
  // listings. One agent gives 4 QCUs.
  EXPECT_EQ(AdminSucceeds({"list", "clusters"}), R"( Cluster     | GW Topology | QLDs | QLD Topology | QCUs
--------------------------------------------------------
 c3          | LOOPED      | 1    | TORUS        | 4   
--------------------------------------------------------
)");
}

TEST_F(AgentClusterFleetTest, RefusalsOfTheToolAndOfTheServer) {
  // The cases rely on this state: a1 is bound to a cluster while a2 is free. A case that names a2
  // therefore fails for its own reason, such as the topology name, and not because the agent is
  // taken.
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1", "--create-default-allocation=false"});
  // The clash of host and port needs the port that a1 really uses in this run.
  const std::string a1_port = Port("d0-m0");
  // The error text is compared in full, so a case also tells which check answers first.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "agent", "a3", "--host", "  "},
       "create agent (a3): failed: Host address for the agent must be provided. Use \"--host\" to provide the host "
       "address.\n"},
      {{"create", "agent", "a3", "--host", "127.0.0.1", "--port", a1_port},
       "create agent (a3): failed: can't insert agent \"a3\": agent with the same host:port already exists: \"a1\".\n"},
      {{"remove", "agent", "a1"},
       "remove agent (a1): failed: can't remove agent \"a1\": invalid argument: agent \"a1\" already exists in the "
       "cluster \"c1\".\n"},
      {{"remove", "agent", "zz"}, "remove agent (zz): failed: can't remove agent \"zz\": agent \"zz\" is unknown.\n"},
      {{"rename", "agent", "a1", "b1"},
       "rename agent: failed: invalid argument: agent \"a1\" already exists in the cluster \"c1\".\n"},
      {{"rename", "agent", "zz", "b1"}, "rename agent: failed: agent \"zz\" is unknown.\n"},
      {{"rename", "agent", "a2", "a2"},
       "rename agent: failed: the old name and the new name are the same. Use \"--help\" to get the command "
       "syntax.\n"},
      {{"create", "cluster", "c2", "--agents", "a1"},
       "create cluster (c2): failed: can't insert cluster \"c2\": invalid argument: agent \"a1\" already exists in "
       "the cluster \"c1\".\n"},
      {{"create", "cluster", "c2", "--agents", "a2", "-t", "Mesh"},
       "create cluster (c2): failed: invalid QCU-Link topology type, only 'mesh' and 'torus' are supported.\n"},
      {{"create", "cluster", "c2", "--agents", "a2", "--cluster-topology", "ring"},
       "create cluster (c2): failed: invalid cluster topology type \"ring\".\n"},
      {{"create", "cluster", "c2", "--agents", "zz"}, "create cluster (c2): failed: agent \"zz\" is unknown.\n"},
      {{"get", "cluster", "zz"}, "get cluster (zz): failed: no cluster with id \"zz\" found.\n"},
      {{"remove", "cluster", "zz"},
       "remove cluster (zz): failed: can't remove cluster \"zz\": cluster \"zz\" is unknown.\n"},
      {{"rename", "cluster", "zz", "yy"}, "rename cluster: failed: cluster \"zz\" is unknown.\n"},
      {{"rename", "cluster", "c1", "c1"},
       "rename cluster: failed: the old name and the new name are the same. Use \"--help\" to get the command "
       "syntax.\n"},
  };
  // The cases run in order against one server and share its state, so a command that wrongly
  // succeeded could change the answers to later ones. Some near misses: a host of blanks counts as
  // no host, "Mesh" is refused because of its capital letter, and renaming a2 to itself is refused
  // although a2 exists and is free.
  for (const Case& c : cases) ExpectAdminFails(c.args, c.err);
  // Unvalidated, an agent of a taken name still reaches the store, which
  // refuses it; the warning comes first.
  ExpectAdminFails({"create", "agent", "a1", "--host", "127.0.0.1", "--port", "1", "--force"},
                   "create agent (a1): failed: can't insert agent \"a1\": agent \"a1\" already exists.\n",
                   "WARNING: --force: Agent connection is not validated\n");

  // Nothing changed.
  EXPECT_EQ(AdminSucceeds({"list", "clusters"}), R"( Cluster     | GW Topology | QLDs | QLD Topology | QCUs
--------------------------------------------------------
 c1          | LOOPED      | 1    | MESH         | 4   
--------------------------------------------------------
)");
  const nlohmann::json agents = nlohmann::json::parse(AdminSucceeds({"list", "agents", "--showjson"}));
  // Two entries mean that no a3 was added. The ASSERT guards the indexing below.
  ASSERT_EQ(agents["entries"].size(), 2u);
  EXPECT_EQ(agents["entries"][0]["agent"]["id"], "a1");
  // The forced creation above named a1 with port 1, so the old port shows that it did not
  // overwrite the stored agent.
  EXPECT_EQ(agents["entries"][0]["agent"]["spec"]["port"], fleet_->ports().at("d0-m0"));
  // The second agent still bears its name after the refused rename.
  EXPECT_EQ(agents["entries"][1]["agent"]["id"], "a2");
}

}  // namespace
}  // namespace qavo::test::agent_cluster_fleet_tests
