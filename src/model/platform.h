// Platform is the kind of machine an agent runs on, with its texts, its
// family (the platforms that the cluster, partition and version checks treat
// as alike) and its mapping to and from the agent protocol's Platform, whose
// numbers are one higher and which adds PT_UNDEFINED 0.
//
// A Platform may hold an undeclared number (it comes from stored or received
// data); its text is then "?".
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
enum Platform : int;  // the agent protocol's, common.proto
}  // namespace yorngrpc

namespace qavo {

enum class Platform : std::int32_t {
  UNSUPPORTED = 0,
  QCUMP1 = 1,
  QCUMP2 = 2,
  QCUMP2W = 3,
};

// "unsupported", "qcum-p1", "qcum-p2", "qcum-p2.2", or "?" for any other value.
std::string_view String(Platform platform);

// QCUMP2W counts as QCUMP2; QCUMP1 stays; every other value is UNSUPPORTED.
Platform PlatformFamily(Platform platform);

// The platform named by its exact text; any other text, "unsupported"
// included, gives UNSUPPORTED.
Platform FromStringToPlatform(std::string_view text);

// PT_UNDEFINED and PT_UNSUPPORTED give UNSUPPORTED; an undeclared protocol
// value fails.
Result<Platform> ToPlatform(yorngrpc::Platform platform);

// UNSUPPORTED gives PT_UNSUPPORTED (never PT_UNDEFINED); an undeclared
// platform fails.
Result<yorngrpc::Platform> ToGrpcPlatform(Platform platform);

}  // namespace qavo
