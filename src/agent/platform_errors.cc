/*
 * Words the errors for agents whose platforms or power profiles clash or are unsupported. The
 * functions that build them check the agent ids first and then choose the wording that the known
 * names or profiles allow. KindError puts the kind's own text in the message and the kind itself
 * in the cause, so callers can test for it. Two agents that both lack a profile give a plain error
 * without a kind.
 */
#include "agent/platform_errors.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "model/platform.h"

namespace qavo::agent {
namespace {

// "<message>" wrapping the error of `kind`, whose text the message shows.
Error KindError(std::string message, const ErrorKind& kind) { return Error::Wrap(std::move(message), Error::Of(kind)); }

// Used when at least one of the two ids is invalid; the text then names neither agent, even if the
// other id is valid.
Error OneOfThePlatformsIncompatible() {
  return KindError(fmt::format("One of the platforms {}", ErrIncompatible.text()), ErrIncompatible);
}

}  // namespace

std::string GetPlatformName(const Info& info) {
  // The raw number is cast before it is checked; ToPlatform does the check, and a number it does
  // not accept ends as an empty name.
  const auto platform = ToPlatform(static_cast<yorngrpc::Platform>(info.PlatformNumber()));
  if (!platform) return "";
  return std::string(String(*platform));
}

Error NewPlatformIncompatibleError(const Info& source, const Info& target) {
  if (source.agentID.IsInvalid() || target.agentID.IsInvalid()) return OneOfThePlatformsIncompatible();
  const std::string source_name = GetPlatformName(source);
  const std::string target_name = GetPlatformName(target);
  // One empty name is enough to drop both platforms from the text. An absent reply has the name
  // "unsupported" and so does not come here.
  if (source_name.empty() || target_name.empty()) {
    return KindError(fmt::format("Agent {} {} with agent {}", Quote(source.agentID.String()), ErrIncompatible.text(),
                                 Quote(target.agentID.String())),
                     ErrIncompatible);
  }
  return KindError(
      fmt::format("Agent {} with platform {} {} with agent {} with platform {}", Quote(source.agentID.String()),
                  Quote(source_name), ErrIncompatible.text(), Quote(target.agentID.String()), Quote(target_name)),
      ErrIncompatible);
}

Error NewPlatformIncompatiblePowerProfileError(const Info& source, const Info& target) {
  if (source.agentID.IsInvalid() || target.agentID.IsInvalid()) return OneOfThePlatformsIncompatible();
  const std::string source_profile = source.PowerProfile();
  const std::string target_profile = target.PowerProfile();
  // Must stay ahead of the next test, which is also true when both profiles are empty and would
  // then describe one agent as having a profile.
  if (source_profile.empty() && target_profile.empty()) {
    return Error(fmt::format("Agent {} and agent {} has both no power profiles", Quote(source.agentID.String()),
                             Quote(target.agentID.String())));
  }
  if (source_profile.empty() || target_profile.empty()) {
    // Named first is the agent that has a profile.
    const Info& with = source_profile.empty() ? target : source;
    // Both references hang on the same condition, so they can't name the same argument: if only
    // the source's profile is empty, `with` is the target and `without` the source.
    const Info& without = source_profile.empty() ? source : target;
    return KindError(fmt::format("Agent {} with power profile {} {} with agent {} with no power profile",
                                 Quote(with.agentID.String()), Quote(with.PowerProfile()), ErrIncompatible.text(),
                                 Quote(without.agentID.String())),
                     ErrIncompatible);
  }
  return KindError(fmt::format("Agent {} with power profile {} {} with agent {} with power profile {}",
                               Quote(source.agentID.String()), Quote(source_profile), ErrIncompatible.text(),
                               Quote(target.agentID.String()), Quote(target_profile)),
                   ErrIncompatible);
}

Error NewPlatformUnsupportedPowerProfileError(const Info& source) {
  // Without a valid id the text speaks of the platform instead of the agent; the profile and the
  // kind are the same in both branches.
  if (source.agentID.IsInvalid()) {
    return KindError(
        fmt::format("Platform with power profile {} {}", Quote(source.PowerProfile()), ErrNotSupported.text()),
        ErrNotSupported);
  }
  return KindError(fmt::format("Agent {} with power profile {} {}", Quote(source.agentID.String()),
                               Quote(source.PowerProfile()), ErrNotSupported.text()),
                   ErrNotSupported);
}

}  // namespace qavo::agent
