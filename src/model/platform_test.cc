/*
 * Checks the platform texts, families and protocol mapping with tables of declared values, then
 * with numbers just outside them. Undeclared values matter because each enumeration can hold them:
 * texts and families must fall back quietly, while the protocol conversions must return their
 * exact error message.
 */
#include "model/platform.h"

#include <string>

#include <gtest/gtest.h>

#include "common.pb.h"

namespace qavo {
namespace {

TEST(PlatformTest, TextFamilyAndParsing) {
  struct Case {
    Platform platform;
    std::string text;
    Platform family;
  };
  // QCUMP2W is the only declared platform whose family differs from itself. The casts of 7 and -1
  // are well defined, since the enumeration has a fixed underlying type.
  const Case cases[] = {
      {Platform::UNSUPPORTED, "unsupported", Platform::UNSUPPORTED},
      {Platform::QCUMP1, "qcum-p1", Platform::QCUMP1},
      {Platform::QCUMP2, "qcum-p2", Platform::QCUMP2},
      {Platform::QCUMP2W, "qcum-p2.2", Platform::QCUMP2},
      {static_cast<Platform>(7), "?", Platform::UNSUPPORTED},
      {static_cast<Platform>(-1), "?", Platform::UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.platform), c.text);
    EXPECT_EQ(PlatformFamily(c.platform), c.family) << c.text;
  }
  EXPECT_EQ(FromStringToPlatform("qcum-p1"), Platform::QCUMP1);
  EXPECT_EQ(FromStringToPlatform("qcum-p2"), Platform::QCUMP2);
  EXPECT_EQ(FromStringToPlatform("qcum-p2.2"), Platform::QCUMP2W);
  // Parsing ignores neither case nor blanks, and even "?", which String can return, is no name. A
  // wrong name gives the same result as "unsupported", so callers can't tell the two apart.
  for (const char* other : {"unsupported", "QCUM-P1", " qcum-p1", "?", ""}) {
    EXPECT_EQ(FromStringToPlatform(other), Platform::UNSUPPORTED) << other;
  }
}

TEST(PlatformTest, FromProtocol) {
  struct Case {
    int protocol;
    Platform platform;
  };
  const Case cases[] = {
      {yorngrpc::PT_UNDEFINED, Platform::UNSUPPORTED}, {yorngrpc::PT_UNSUPPORTED, Platform::UNSUPPORTED},
      {yorngrpc::PT_QCUM_P1, Platform::QCUMP1},        {yorngrpc::PT_QCUM_P2, Platform::QCUMP2},
      {yorngrpc::PT_QCUM_P2W, Platform::QCUMP2W},
  };
  for (const Case& c : cases) {
    const Result<Platform> platform = ToPlatform(static_cast<yorngrpc::Platform>(c.protocol));
    // ASSERT ends the test here on failure, so the result is not dereferenced when it holds an
    // error.
    ASSERT_TRUE(platform.has_value()) << c.protocol;
    EXPECT_EQ(*platform, c.platform);
  }
  // 5 is the first number past PT_QCUM_P2W, which is 4 because protocol numbers are one higher
  // than those of Platform.
  for (int undeclared : {5, -1, 1000}) {
    const Result<Platform> platform = ToPlatform(static_cast<yorngrpc::Platform>(undeclared));
    ASSERT_FALSE(platform.has_value()) << undeclared;
    EXPECT_EQ(platform.error().message(), "can't convert undefined value from grpc-platform to platform");
  }
}

TEST(PlatformTest, ToProtocol) {
  struct Case {
    Platform platform;
    yorngrpc::Platform protocol;
  };
  // PT_UNDEFINED has no row, as no platform converts to it.
  const Case cases[] = {
      {Platform::UNSUPPORTED, yorngrpc::PT_UNSUPPORTED},
      {Platform::QCUMP1, yorngrpc::PT_QCUM_P1},
      {Platform::QCUMP2, yorngrpc::PT_QCUM_P2},
      {Platform::QCUMP2W, yorngrpc::PT_QCUM_P2W},
  };
  for (const Case& c : cases) {
    const Result<yorngrpc::Platform> protocol = ToGrpcPlatform(c.platform);
    ASSERT_TRUE(protocol.has_value()) << String(c.platform);
    EXPECT_EQ(*protocol, c.protocol);
  }
  // 4 is the first number past QCUMP2W. It is declared in the protocol, so passing the number
  // through unconverted would wrongly succeed.
  for (int undeclared : {4, -1}) {
    const Result<yorngrpc::Platform> protocol = ToGrpcPlatform(static_cast<Platform>(undeclared));
    ASSERT_FALSE(protocol.has_value()) << undeclared;
    // The text is the same for both numbers, because String gives "?" for either.
    EXPECT_EQ(protocol.error().message(), "unknown platform case: ?");
  }
}

}  // namespace
}  // namespace qavo
