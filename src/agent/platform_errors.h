// The errors of the power-profile checks (agent_info.h): which agents'
// platforms or power profiles clash, and which agent runs a profile that
// its platform does not support. The errors of a clash are of the kind
// ErrIncompatible, those of an unsupported profile of ErrNotSupported;
// both kinds stay testable through any wrapping.
//
// An agent id that is empty once trimmed of white space is left out of the
// texts.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "agent/agent_info.h"
#include "base/error/error.h"

namespace qavo::agent {

// The platform's text ("qcum-p2"), "unsupported" for an absent reply, or
// empty for an undeclared platform.
std::string GetPlatformName(const Info& info);

// The platforms of `source` and `target` do not go together.
Error NewPlatformIncompatibleError(const Info& source, const Info& target);
// The power profiles of `source` and `target` do not go together.
Error NewPlatformIncompatiblePowerProfileError(const Info& source, const Info& target);
// `source` runs a power profile that its platform does not support.
Error NewPlatformUnsupportedPowerProfileError(const Info& source);

}  // namespace qavo::agent
