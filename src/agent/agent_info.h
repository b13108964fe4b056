// Info is one agent's self-description as the power-profile checks read it:
// the agent's id and its information reply, which may be absent (an agent
// that could not be asked). An absent reply reads as platform PT_UNDEFINED
// without attributes. Infos holds the agents of one set by id.
//
// Machines go together in one cluster only when their platforms and power
// profiles are compatible: a qcum-p1 machine runs no power profile, a
// qcum-p2 machine "default", a qcum-p2.2 machine "turbo" or "compatible",
// and a qcum-p2 machine works with a qcum-p2.2 machine only in
// "compatible". Two "compatible" qcum-p2.2 machines work together but could
// both run "turbo", which the check reports as a warning.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/values/warnings.h"
#include "common.pb.h"
#include "model/agent_id.h"

namespace qavo::agent {

inline constexpr std::string_view kPowerProfileAttribute = "power_profile";

struct Info {
  AgentID agentID;
  std::optional<yorngrpc::InfoReply> infoReply;

  // The reply's platform number, which may be undeclared.
  int PlatformNumber() const;
  // The "power_profile" platform attribute; empty when it is absent.
  std::string PowerProfile() const;

  // Whether the power profile suits the platform; an undeclared platform
  // accepts any.
  Result<void> IsValid() const;

  // Checks this agent against `other`: both must be valid and their
  // platforms and profiles must go together. The warning is empty unless
  // the pair works but this agent could run "turbo".
  Result<Warning> HaveCompatiblePowerProfile(const Info& other) const;
};

using Infos = std::map<AgentID, Info>;

// One Info per reply, under the same id.
Infos NewInfos(const std::map<AgentID, yorngrpc::InfoReply>& replies);

// The entries of `ids` that `infos` holds; other ids are skipped.
Infos FilterByIDs(const Infos& infos, const AgentIDs& ids);

struct PowerProfileCheck {
  // One per agent checked so far; an empty text when there was nothing to
  // warn about.
  Warnings warnings;
  Result<void> compatible;
};

// Checks every other agent of `infos` against the reference, the first in
// id order, and stops at the first incompatible one. An empty set fails
// with "Cluster has no agents"; a set of one agent passes unchecked.
PowerProfileCheck HaveCompatiblePowerProfiles(const Infos& infos);

}  // namespace qavo::agent
