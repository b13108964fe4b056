/*
 * Pins the one-line text of schema messages: field order, undeclared values, nested messages, map
 * entries and UTF-8 text. Each test fills a message, calls MessageText and matches the result,
 * with patterns that leave the number of blanks open.
 */
#include "schema/message_text.h"

#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "yorn.pb.h"

namespace qavo {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// The printer's spacing is its own; these tests pin content and order only.
TEST(MessageTextTest, ListsFieldsInDeclarationOrderOnOneLine) {
  yorngrpc::InfoReply reply;
  reply.set_yorn_version("1.0");
  reply.set_platform(yorngrpc::PT_QCUM_P2);
  // Set before linux_kernel_version but expected after it: the order of the setter calls has no
  // effect.
  reply.set_system_uptime(42);
  reply.set_linux_kernel_version("6.1.0");
  reply.set_agent_uptime(5);

  const std::string text = MessageText(reply);
  // MatchesRegex has to match the whole text, so an extra field would fail too.
  EXPECT_THAT(text, MatchesRegex("yorn_version: *\"1.0\" +platform: *PT_QCUM_P2 +"
                                 "linux_kernel_version: *\"6.1.0\" +system_uptime: *42 +"
                                 "agent_uptime: *5"));
  EXPECT_THAT(text, Not(EndsWith(" ")));
}

TEST(MessageTextTest, EmptyMessageIsEmptyText) { EXPECT_EQ(MessageText(yorngrpc::TrafficStatusRequest()), ""); }

TEST(MessageTextTest, WritesUndeclaredValuesAsNumbers) {
  yorngrpc::InfoReply reply;
  reply.set_platform(static_cast<yorngrpc::Platform>(7));
  // Field 99 is put among the unknown fields, as parsing does with a number the schema lacks; it
  // prints after the declared fields.
  reply.GetReflection()->MutableUnknownFields(&reply)->AddVarint(99, 5);
  EXPECT_THAT(MessageText(reply), MatchesRegex("platform: *7 +99: *5"));
}

TEST(MessageTextTest, NestsMessagesAndOrdersMapEntriesByKey) {
  yorngrpc::GatewayStatusReply reply;
  auto& sync = *reply.mutable_sync();
  sync.set_mode(yorngrpc::OVERRIDE);
  (*sync.mutable_ports())["W0"].mutable_in()->set_bit0(true);
  (*sync.mutable_ports())["E0"].mutable_out()->set_bit1(true);

  // W0 was added first, yet E0 is expected first.
  EXPECT_THAT(MessageText(reply),
              MatchesRegex("sync *\\{ *mode: *OVERRIDE +"
                           "ports *\\{ *key: *\"E0\" +value *\\{ *out *\\{ *bit1: *true *\\} *\\} *\\} +"
                           "ports *\\{ *key: *\"W0\" +value *\\{ *in *\\{ *bit0: *true *\\} *\\} *\\} *"
                           "\\}"));
}

TEST(MessageTextTest, KeepsUtf8TextReadable) {
  yorngrpc::PingMessage ping;
  ping.set_payload("Grüße \"x\"\n");
  // The quote and the line break are still escaped; the letters outside ASCII stay as they are.
  EXPECT_THAT(MessageText(ping), HasSubstr("Grüße \\\"x\\\"\\n"));
}

}  // namespace
}  // namespace qavo
