// Component versions: the version of each software and firmware component
// that each agent of a cluster reports, and the listings the versions test
// and the tools show of them. A component is consistent when every agent
// reports the same version text for it.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent_id.h"

namespace qavo::fabric {

enum class ComponentID {
  AGENT = 0,
  HOSTRUNTIME = 1,
  QCUFIRMWARE = 2,
  HDF = 3,
  SPB = 4,
  QCUOFSERVER = 5,
  PLATFORM = 6,
  QCUARCH = 7,
  GWSW = 8,
  QCUDRIVER = 9,
};

// "Agent", "HostRunTime", "QCUFirmware", ...
std::string_view ComponentText(ComponentID component);

struct ComponentVersion {
  qavo::AgentID agent_id;
  fabric::ComponentID component_id = ComponentID::AGENT;
  std::string version;
  // Empty when there is none.
  std::string comment;

  // "agent-Component: version", followed by " (comment)" when there is one.
  std::string String() const;
};

// Versions in collection order.
class ComponentVersions {
 public:
  ComponentVersions() = default;
  explicit ComponentVersions(std::vector<ComponentVersion> versions) : versions_(std::move(versions)) {}

  const std::vector<ComponentVersion>& entries() const { return versions_; }
  bool empty() const { return versions_.empty(); }
  void Append(ComponentVersion version) { versions_.push_back(std::move(version)); }

  // Each component's entries, in list order.
  std::map<ComponentID, std::vector<ComponentVersion>> GetByComponentID() const;
  // Per component, whether every entry has its first entry's version
  // (comments are not compared).
  std::map<ComponentID, bool> AreSameComponentsSameVersion() const;
  bool AreAllComponentsConsistent() const;
  // The text forms of the component's entries, in list order.
  std::vector<std::string> ListVersionsForComponent(ComponentID component) const;
  // Every component's entries, component after component.
  std::vector<std::string> ListAllVersions() const;
  // Per component "Component: version" when its versions agree, else every
  // entry's text form.
  std::vector<std::string> ListAllVersionsCompact() const;
  std::size_t GetUniqueComponentIDCount() const;

 private:
  std::vector<ComponentVersion> versions_;
};

}  // namespace qavo::fabric
