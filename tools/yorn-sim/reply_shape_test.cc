/*
 * Checks that a compiled reply shape edits protobuf replies as its spec says. Replies are written
 * as protobuf text, shaped on a copy and printed back on one line, so an expectation is a plain
 * string comparison. The first test runs omit paths over repeated fields and maps; the second
 * combines a replacement reply with an omit path.
 */
#include "yorn-sim/reply_shape.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

template <typename Message>
Message FromText(const std::string& text) {
  Message message;
  // A parse failure is recorded without ending the test, because a fatal assertion cannot be used
  // in a function that returns a value.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

template <typename Message>
std::string Shaped(const Message& reply, const ReplyShapeSpec& spec) {
  auto shape = ReplyShape::Compile(*Message::descriptor(), spec);
  EXPECT_TRUE(shape) << (shape ? "" : shape.error().message());
  // The failed expectation above does not stop the function, so this return keeps a spec that did
  // not compile from being dereferenced below.
  if (!shape) return {};
  // Shaping works in place, so it gets a copy and the same fixture can serve every case.
  Message shaped = reply;
  (*shape)->Apply(shaped);
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode puts a space after each field, the last included, which is why the expected
  // strings end in one.
  printer.SetSingleLineMode(true);
  printer.PrintToString(shaped, &text);
  return text;
}

TEST(ReplyShapeTest, LeavesOutFieldsEntriesAndElements) {
  // QCU 0 has its READY link at 0B and QCU 1 at 0C, so a filter on state removes a different link
  // from each.
  auto qcus = FromText<yorngrpc::QCUStatusReply>(R"(
      qcus { qcu_hw_id: 0 links { id: "0B" state: LINK_STATE_READY } links { id: "0C" } }
      qcus { qcu_hw_id: 1 links { id: "0B" } links { id: "0C" state: LINK_STATE_READY } }
      qcus { qcu_hw_id: 2 })");
  auto gateway = FromText<yorngrpc::GatewayStatusReply>(R"(
      sync { mode: OVERRIDE ports { key: "N0" value { in { bit0: true } } } ports { key: "S0" value {} } }
      gw_links { links { key: "L0" value { ready: GW_LINK_READY_STATE_UP } } links { key: "L1" value {} } })");
  struct Case {
    std::vector<std::string> omit;
    std::string qcus;
    std::string gateway;
  };
  // A selector that ends a path drops the whole element or map entry, while a field after it drops
  // only that field: `sync.ports[N0].in` keeps N0 with an empty value. QCU 0 prints without its
  // qcu_hw_id because zero is the default.
  const Case kCases[] = {
      {{"qcus[qcu_hw_id=1]"},
       R"(qcus { links { id: "0B" state: LINK_STATE_READY } links { id: "0C" } } qcus { qcu_hw_id: 2 } )",
       ""},
      {{"qcus.links[id=0B]"},
       R"(qcus { links { id: "0C" } } qcus { qcu_hw_id: 1 links { id: "0C" state: LINK_STATE_READY } } qcus { qcu_hw_id: 2 } )",
       ""},
      {{"qcus.links[state=LINK_STATE_READY]", "qcus[qcu_hw_id=2]"},
       R"(qcus { links { id: "0C" } } qcus { qcu_hw_id: 1 links { id: "0B" } } )", ""},
      {{"gw_links.links[L1]", "sync.ports[N0].in"}, "",
       R"(sync { mode: OVERRIDE ports { key: "N0" value { } } ports { key: "S0" value { } } } gw_links { links { key: "L0" value { ready: GW_LINK_READY_STATE_UP } } } )"},
      {{"sync.mode", "gw_links"}, "", R"(sync { ports { key: "N0" value { in { bit0: true } } } ports { key: "S0" value { } } } )"},
  };
  for (const Case& c : kCases) {
    ReplyShapeSpec spec;
    spec.omit = c.omit;
    SCOPED_TRACE(testing::PrintToString(c.omit));
    // An empty expectation skips that reply, since the paths of a case name fields of only one of
    // the two types.
    if (!c.qcus.empty()) {
      EXPECT_EQ(Shaped(qcus, spec), c.qcus);
    }
    if (!c.gateway.empty()) {
      EXPECT_EQ(Shaped(gateway, spec), c.gateway);
    }
  }
  ReplyShapeSpec links_of_qcu_0;
  links_of_qcu_0.omit = {"qcus[qcu_hw_id=0].links"};
  // QCU 0 shrinks to `qcus { } `, nine characters, so an untouched QCU 1 must start at offset 9.
  EXPECT_EQ(Shaped(qcus, links_of_qcu_0).find(R"(qcus { qcu_hw_id: 1 links { id: "0B" } links { id: "0C" state: LINK_STATE_READY } })"), 9U);
}

TEST(ReplyShapeTest, ReplacesTheReplyBeforeLeavingOutParts) {
  ReplyShapeSpec spec;
  spec.reply = R"({"qcu_statuses": {"0": {"state": "RUNNING"}, "1": {"state": "FAILED", "error": "YnJva2Vu"}}})";
  spec.omit = {"qcu_statuses[0]"};
  // The reply passed in is empty, so both entries come from the spec. Were the omit path applied
  // first, it would find nothing to remove and key 0 would survive. The JSON carries the error in
  // base64, and it prints decoded.
  EXPECT_EQ(Shaped(yorngrpc::GwTrafficStatusReply(), spec),
            R"(qcu_statuses { key: 1 value { state: FAILED error: "broken" } } )");
}

}  // namespace
}  // namespace qavo::yornsim
