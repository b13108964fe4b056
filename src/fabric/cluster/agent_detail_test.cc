/*
 * Checks AgentDetail on replies and errors built by hand, without calling an agent. Answered()
 * supplies a reply with a repeated hardware id for the lookup tests, while the number-format test
 * builds a one-QCU reply per case. Error texts are compared whole, so a change of wording in the
 * lookups or in LastError fails here.
 */
#include "fabric/cluster/agent_detail.h"

#include <gtest/gtest.h>

#include <memory>

#include "common.pb.h"

namespace qavo::fabric {
namespace {

// gRPC status codes.
constexpr int kDeadlineExceeded = 4;
constexpr int kUnavailable = 14;

// Hardware id 1 appears twice, and the two entries differ only in their QCU-id attribute: the
// first has "", the second "99". A lookup that took the last match would therefore return 99 where
// the test expects a parse error.
AgentDetail Answered() {
  auto reply = std::make_shared<yorngrpc::InfoReply>();
  for (std::uint32_t hw : {0u, 1u, 1u}) {
    yorngrpc::QCUDescription& qcu = *reply->add_qcus();
    qcu.set_qcu_hw_id(hw);
    qcu.set_zrda_id(0xF000000A + hw);
    qcu.set_arch_id(hw == 0 ? -2 : 2);
    qcu.set_silicon_id(hw == 0 ? "si-0" : "si-1");
  }
  reply->mutable_qcus(0)->set_qcu_id_attr("7");
  reply->mutable_qcus(1)->set_qcu_id_attr("");
  reply->mutable_qcus(2)->set_qcu_id_attr("99");
  return {reply, std::nullopt};
}

TEST(AgentDetailTest, LastErrorNamesTimeOutsAndUnreachableAgents) {
  EXPECT_TRUE(Answered().IsUp());
  EXPECT_EQ(Answered().LastError(), "");
  const AgentDetail timed_out{nullptr, Error("(Agent a1: get_info: deadline)").WithCode(kDeadlineExceeded)};
  // The code sits on the inner error, so this case needs code() of the wrapping error to give the
  // inner one's.
  const AgentDetail unreachable{nullptr, Error::Wrap("wrapped", Error("refused").WithCode(kUnavailable))};
  // Code 9 is neither of the two special ones, so the text comes from StatusErrorText with the
  // code's name in front.
  const AgentDetail refused{nullptr, Error("(Agent a1: get_info: no)").WithCode(9)};
  EXPECT_FALSE(timed_out.IsUp());
  EXPECT_EQ(timed_out.LastError(), "Agent taking too long to respond");
  EXPECT_EQ(unreachable.LastError(), "Connection failed");
  EXPECT_EQ(refused.LastError(), "rpc error: code = FailedPrecondition desc = (Agent a1: get_info: no)");
  EXPECT_EQ(refused.AgentInfo(), nullptr);
}

TEST(AgentDetailTest, LookupsTakeTheFirstQcuWithTheHardwareId) {
  const AgentDetail detail = Answered();
  EXPECT_EQ(detail.GetQcuZrdaID(1), 0xF000000Bu);
  EXPECT_EQ(detail.GetQcuArchID(0), static_cast<std::uint32_t>(-2));
  EXPECT_EQ(detail.GetQcuQcuIDAttr(0), 7u);
  EXPECT_EQ(detail.GetQcuChipID(1), "si-1");

  const Result<std::uint32_t> empty_attr = detail.GetQcuQcuIDAttr(1);
  ASSERT_FALSE(empty_attr);
  EXPECT_EQ(empty_attr.error().message(), "parsing \"\": invalid syntax");
}

TEST(AgentDetailTest, QcuIdAttributeIsASigned32BitDecimal) {
  struct Case {
    const char* text;
    Result<std::uint32_t> want;
  };
  const auto refused = [](const char* text) -> Result<std::uint32_t> { return Fail(Error(text)); };
  // 2147483647 is the largest signed 32-bit value and one more is out of range, although it would
  // fit the unsigned result. A leading blank and a hexadecimal prefix are syntax errors.
  const Case cases[] = {
      {"+12", 12u},
      {"-1", 0xFFFFFFFFu},
      {"2147483647", 2147483647u},
      {"2147483648", refused("parsing \"2147483648\": value out of range")},
      {" 7", refused("parsing \" 7\": invalid syntax")},
      {"7x", refused("parsing \"7x\": invalid syntax")},
      {"+-7", refused("parsing \"+-7\": invalid syntax")},
      {"0x10", refused("parsing \"0x10\": invalid syntax")},
  };
  for (const Case& c : cases) {
    auto reply = std::make_shared<yorngrpc::InfoReply>();
    // The hardware id is not set and reads as the protobuf default 0, which is the id looked up
    // below.
    reply->add_qcus()->set_qcu_id_attr(c.text);
    const Result<std::uint32_t> got = AgentDetail{reply, std::nullopt}.GetQcuQcuIDAttr(0);
    // Stops at a mismatch, because the branches below read the value or the error of `c.want`
    // without testing it again.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
  }
}

TEST(AgentDetailTest, UnknownQcus) {
  // Covers both ways to find nothing: a reply that lacks id 3, and no reply at all.
  for (const AgentDetail& detail : {Answered(), AgentDetail{nullptr, Error("down")}}) {
    EXPECT_EQ(detail.GetQcuZrdaID(3).error().message(), "unknown qcu: 3");
    EXPECT_EQ(detail.GetQcuArchID(3).error().message(), "unknown qcu: 3");
    EXPECT_EQ(detail.GetQcuQcuIDAttr(3).error().message(), "unknown qcuIdAttr: 3");
    EXPECT_EQ(detail.GetQcuChipID(3).error().message(), "unknown qcuIdAttr: 3");
  }
}

}  // namespace
}  // namespace qavo::fabric
