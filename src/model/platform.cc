/*
 * Translates platforms to and from texts and protocol values, and groups them into families,
 * mostly by one switch per direction. Numbers without a case get "?" as text and UNSUPPORTED as
 * family, while the protocol conversions report an error.
 */
#include "model/platform.h"

#include <fmt/format.h>

#include "common.pb.h"

namespace qavo {

std::string_view String(Platform platform) {
  switch (platform) {
    case Platform::UNSUPPORTED:
      return "unsupported";
    case Platform::QCUMP1:
      return "qcum-p1";
    case Platform::QCUMP2:
      return "qcum-p2";
    case Platform::QCUMP2W:
      return "qcum-p2.2";
  }
  // Reached only by an undeclared number. The switch has no default, so compilers that warn about
  // unhandled enumerators can point out a new platform.
  return "?";
}

Platform PlatformFamily(Platform platform) {
  switch (platform) {
    case Platform::QCUMP1:
      return Platform::QCUMP1;
    case Platform::QCUMP2:
    case Platform::QCUMP2W:
      return Platform::QCUMP2;
    // Takes UNSUPPORTED, undeclared numbers and any platform added without a case of its own.
    default:
      return Platform::UNSUPPORTED;
  }
}

Platform FromStringToPlatform(std::string_view text) {
  // Matching against String keeps both directions on the same texts. A platform missing from this
  // list would parse as UNSUPPORTED.
  for (Platform platform : {Platform::QCUMP1, Platform::QCUMP2, Platform::QCUMP2W}) {
    if (text == String(platform)) return platform;
  }
  return Platform::UNSUPPORTED;
}

Result<Platform> ToPlatform(yorngrpc::Platform platform) {
  switch (platform) {
    // Two protocol values share one platform, so PT_UNDEFINED converted there and back comes out
    // as PT_UNSUPPORTED.
    case yorngrpc::PT_UNDEFINED:
    case yorngrpc::PT_UNSUPPORTED:
      return Platform::UNSUPPORTED;
    case yorngrpc::PT_QCUM_P1:
      return Platform::QCUMP1;
    case yorngrpc::PT_QCUM_P2:
      return Platform::QCUMP2;
    case yorngrpc::PT_QCUM_P2W:
      return Platform::QCUMP2W;
    default:
      return Fail(Error("can't convert undefined value from grpc-platform to platform"));
  }
}

Result<yorngrpc::Platform> ToGrpcPlatform(Platform platform) {
  switch (platform) {
    case Platform::UNSUPPORTED:
      return yorngrpc::PT_UNSUPPORTED;
    case Platform::QCUMP1:
      return yorngrpc::PT_QCUM_P1;
    case Platform::QCUMP2:
      return yorngrpc::PT_QCUM_P2;
    case Platform::QCUMP2W:
      return yorngrpc::PT_QCUM_P2W;
  }
  // String gives "?" for such a value, so the message does not show the number.
  return Fail(Error(fmt::format("unknown platform case: {}", String(platform))));
}

}  // namespace qavo
