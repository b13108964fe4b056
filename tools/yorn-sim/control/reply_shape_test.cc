/*
 * Checks reply shapes from specification to result: each test compiles a spec against a real reply
 * type, applies it to a copy of a parsed message and compares the outcome with expected text. One
 * test covers omission alone, the other its order relative to replacement.
 */
#include "yorn-sim/control/reply_shape.h"

#include <gtest/gtest.h>

#include "testing/model/proto_testing.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::ParseText;

// Takes the reply type from the template argument, so the descriptor and the message always agree.
// A spec that does not compile fails the test, and the reply comes back unshaped.
template <typename Message>
Message Shaped(const Message& reply, const ReplyShapeSpec& spec) {
  auto shape = ReplyShape::Compile(*Message::descriptor(), spec);
  EXPECT_TRUE(shape) << (shape ? "" : shape.error().message());
  Message shaped = reply;
  if (shape) (*shape)->Apply(shaped);
  return shaped;
}

TEST(ReplyShapeTest, LeavesOutFieldsEntriesAndElements) {
  auto qcus = ParseText<yorngrpc::QCUStatusReply>(R"(
      qcus { qcu_hw_id: 0 links { id: "0B" state: LINK_STATE_READY } links { id: "0C" } }
      qcus { qcu_hw_id: 1 links { id: "0B" } links { id: "0C" state: LINK_STATE_READY } }
      qcus { qcu_hw_id: 2 })");
  auto gateway = ParseText<yorngrpc::GatewayStatusReply>(R"(
      sync { mode: OVERRIDE ports { key: "N0" value { in { bit0: true } } } ports { key: "S0" value {} } }
      gw_links { links { key: "L0" value { ready: GW_LINK_READY_STATE_UP } } links { key: "L1" value {} } })");
  // An empty expectation skips that reply type. It has to, because the paths name fields of one
  // type and would not compile against the other.
  struct Case {
    std::vector<std::string> omit;
    std::string qcus;
    std::string gateway;
  };
  // In the case with two paths, the first removes link 0B from QCU 0 and 0C from QCU 1, the only
  // ready ones, and the second then removes QCU 2 whole.
  const Case kCases[] = {
      {{"qcus[qcu_hw_id=1]"},
       R"(qcus { links { id: "0B" state: LINK_STATE_READY } links { id: "0C" } } qcus { qcu_hw_id: 2 })",
       ""},
      {{"qcus.links[id=0B]"},
       R"(qcus { links { id: "0C" } } qcus { qcu_hw_id: 1 links { id: "0C" state: LINK_STATE_READY } }
          qcus { qcu_hw_id: 2 })",
       ""},
      {{"qcus.links[state=LINK_STATE_READY]", "qcus[qcu_hw_id=2]"},
       R"(qcus { links { id: "0C" } } qcus { qcu_hw_id: 1 links { id: "0B" } })",
       ""},
      {{"qcus[qcu_hw_id=0].links"},
       R"(qcus { } qcus { qcu_hw_id: 1 links { id: "0B" } links { id: "0C" state: LINK_STATE_READY } }
          qcus { qcu_hw_id: 2 })",
       ""},
      {{"gw_links.links[L1]", "sync.ports[N0].in"},
       "",
       R"(sync { mode: OVERRIDE ports { key: "N0" value { } } ports { key: "S0" value { } } }
          gw_links { links { key: "L0" value { ready: GW_LINK_READY_STATE_UP } } })"},
      {{"sync.mode", "gw_links"},
       "",
       R"(sync { ports { key: "N0" value { in { bit0: true } } } ports { key: "S0" value { } } })"},
  };
  for (const Case& c : kCases) {
    ReplyShapeSpec spec;
    spec.omit = c.omit;
    SCOPED_TRACE(testing::PrintToString(c.omit));
    if (!c.qcus.empty()) ExpectSameMessage(c.qcus, Shaped(qcus, spec));
    if (!c.gateway.empty()) ExpectSameMessage(c.gateway, Shaped(gateway, spec));
  }
}

// The reply starts out empty, so entry 1 can only come from the replacement. Were the path applied
// first, it would find nothing and entry 0 would survive.
TEST(ReplyShapeTest, ReplacesTheReplyBeforeLeavingOutParts) {
  ReplyShapeSpec spec;
  spec.reply = R"({"qcu_statuses": {"0": {"state": "RUNNING"}, "1": {"state": "FAILED", "error": "YnJva2Vu"}}})";
  spec.omit = {"qcu_statuses[0]"};
  ExpectSameMessage(R"(qcu_statuses { key: 1 value { state: FAILED error: "broken" } })",
                    Shaped(yorngrpc::GwTrafficStatusReply(), spec));
}

}  // namespace
}  // namespace qavo::yornsim
