/*
 * Decides whether the platforms and power profiles of agents may go together, from the information
 * replies they gave. A pair check first tests both agents on their own, then looks at the two
 * platforms and, where these leave a choice, at the profiles. The set check runs the pair check
 * against one reference agent until one fails. A refusal comes back as an error, a pair that works
 * but could do better as a warning text.
 */
#include "agent/agent_info.h"

#include <iterator>

#include <fmt/format.h>

#include "agent/platform_errors.h"
#include "base/text/quote.h"

namespace qavo::agent {
namespace {

constexpr std::string_view kProfileDefault = "default";
constexpr std::string_view kProfileTurbo = "turbo";
constexpr std::string_view kProfileCompatible = "compatible";

// The match is exact and case-sensitive, so "Default" does not suit PT_QCUM_P2. The platform is a
// plain int because a reply can carry a number the enum does not declare; such a number reaches
// the default branch.
bool SuitsPlatform(int platform, const std::string& profile) {
  switch (platform) {
    case yorngrpc::PT_UNDEFINED:
    case yorngrpc::PT_UNSUPPORTED:
      return false;
    case yorngrpc::PT_QCUM_P1:
      return profile.empty();
    case yorngrpc::PT_QCUM_P2:
      return profile == kProfileDefault;
    case yorngrpc::PT_QCUM_P2W:
      return profile == kProfileTurbo || profile == kProfileCompatible;
    default:
      return true;
  }
}

}  // namespace

int Info::PlatformNumber() const { return infoReply ? infoReply->platform() : yorngrpc::PT_UNDEFINED; }

std::string Info::PowerProfile() const {
  if (!infoReply) return "";
  const auto& attributes = infoReply->platform_attributes();
  const auto found = attributes.find(std::string(kPowerProfileAttribute));
  return found == attributes.end() ? "" : found->second;
}

Result<void> Info::IsValid() const {
  if (SuitsPlatform(PlatformNumber(), PowerProfile())) return {};
  return Fail(NewPlatformUnsupportedPowerProfileError(*this));
}

Result<Warning> Info::HaveCompatiblePowerProfile(const Info& other) const {
  // Both checks must come first: the branches below rely on the profiles already suiting their
  // platforms.
  if (auto valid = IsValid(); !valid) return Fail(valid.error());
  if (auto valid = other.IsValid(); !valid) return Fail(valid.error());

  const int mine = PlatformNumber();
  const int theirs = other.PlatformNumber();
  const std::string my_profile = PowerProfile();
  const std::string their_profile = other.PowerProfile();
  const bool p2_with_p2w = mine == yorngrpc::PT_QCUM_P2 && theirs == yorngrpc::PT_QCUM_P2W;
  const bool p2w_with_p2 = mine == yorngrpc::PT_QCUM_P2W && theirs == yorngrpc::PT_QCUM_P2;

  // Validity has fixed the profile on these two platforms (empty and "default"), so equal
  // platforms mean equal profiles.
  if (mine == theirs && (mine == yorngrpc::PT_QCUM_P1 || mine == yorngrpc::PT_QCUM_P2)) return Warning();
  if (p2_with_p2w) {
    if (my_profile == kProfileDefault && their_profile == kProfileCompatible) return Warning();
    return Fail(NewPlatformIncompatiblePowerProfileError(*this, other));
  }
  if (p2w_with_p2) {
    if (my_profile == kProfileCompatible && their_profile == kProfileDefault) return Warning();
    return Fail(NewPlatformIncompatiblePowerProfileError(*this, other));
  }
  if (mine == yorngrpc::PT_QCUM_P2W && theirs == yorngrpc::PT_QCUM_P2W) {
    if (my_profile != their_profile) return Fail(NewPlatformIncompatiblePowerProfileError(*this, other));
    if (my_profile == kProfileCompatible) {
      return Warning(fmt::format("agent {} with power profile {} can be set to {}", Quote(agentID.String()),
                                 Quote(my_profile), Quote(kProfileTurbo)));
    }
    return Warning();
  }
  // Reached by qcum-p1 beside another platform and by undeclared numbers, even two equal ones such
  // as 9 and 9.
  return Fail(NewPlatformIncompatibleError(*this, other));
}

Infos NewInfos(const std::map<AgentID, yorngrpc::InfoReply>& replies) {
  Infos infos;
  for (const auto& [id, reply] : replies) infos.emplace(id, Info{id, reply});
  return infos;
}

Infos FilterByIDs(const Infos& infos, const AgentIDs& ids) {
  Infos filtered;
  for (const AgentID& id : ids) {
    if (const auto found = infos.find(id); found != infos.end()) filtered.insert(*found);
  }
  return filtered;
}

PowerProfileCheck HaveCompatiblePowerProfiles(const Infos& infos) {
  PowerProfileCheck check;
  if (infos.empty()) {
    check.compatible = Fail(Error("Cluster has no agents"));
    return check;
  }
  const Info& reference = infos.begin()->second;
  for (auto it = std::next(infos.begin()); it != infos.end(); ++it) {
    // The later agent is the one asked, so texts name it first.
    auto warning = it->second.HaveCompatiblePowerProfile(reference);
    if (!warning) {
      // Warnings gathered before the failure stay in the result.
      check.compatible = Fail(warning.error());
      return check;
    }
    check.warnings.Append(std::move(*warning));
  }
  return check;
}

}  // namespace qavo::agent
