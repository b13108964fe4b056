/*
 * Groups a flat list of reported versions by component, compares them and prints them.
 * GetByComponentID is the base of the comparisons, the count and the two full listings, and it
 * builds its map afresh on each call. The map is ordered, so those listings run in the order of
 * the ComponentID values and keep list order within a component.
 */
#include "fabric/cluster/component_versions.h"

#include <algorithm>
#include <array>

namespace qavo::fabric {

std::string_view ComponentText(ComponentID component) {
  // The texts stand in the order of the enum's values, so a new component needs its text at the
  // matching index.
  static constexpr std::array<std::string_view, 10> kTexts{
      "Agent",    "HostRunTime",     "QCUFirmware",     "HDF",      "SPB", "QCUoFServer",
      "Platform", "QCUArchitecture", "GatewaySoftware", "QcuDriver"};
  const auto index = static_cast<std::size_t>(component);
  // A value outside the table, a negative one included since the cast makes it huge, reads as "?".
  return index < kTexts.size() ? kTexts[index] : std::string_view("?");
}

std::string ComponentVersion::String() const {
  std::string text = agent_id.String() + "-" + std::string(ComponentText(component_id)) + ": " + version;
  if (!comment.empty()) text += " (" + comment + ")";
  return text;
}

std::map<ComponentID, std::vector<ComponentVersion>> ComponentVersions::GetByComponentID() const {
  std::map<ComponentID, std::vector<ComponentVersion>> grouped;
  for (const ComponentVersion& version : versions_) grouped[version.component_id].push_back(version);
  return grouped;
}

std::map<ComponentID, bool> ComponentVersions::AreSameComponentsSameVersion() const {
  std::map<ComponentID, bool> same;
  for (const auto& [component, entries] : GetByComponentID()) {
    // A group exists only once an entry was added, so front() is there. Texts are compared
    // exactly: "1.0" and "1.0.0" differ.
    same[component] = std::ranges::all_of(
        entries, [&](const ComponentVersion& entry) { return entry.version == entries.front().version; });
  }
  return same;
}

bool ComponentVersions::AreAllComponentsConsistent() const {
  // An empty list counts as consistent, as all_of over nothing is true.
  return std::ranges::all_of(AreSameComponentsSameVersion(), [](const auto& entry) { return entry.second; });
}

std::vector<std::string> ComponentVersions::ListVersionsForComponent(ComponentID component) const {
  std::vector<std::string> lines;
  for (const ComponentVersion& version : versions_) {
    if (version.component_id == component) lines.push_back(version.String());
  }
  return lines;
}

std::vector<std::string> ComponentVersions::ListAllVersions() const {
  std::vector<std::string> lines;
  for (const auto& [component, entries] : GetByComponentID()) {
    for (const ComponentVersion& entry : entries) lines.push_back(entry.String());
  }
  return lines;
}

std::vector<std::string> ComponentVersions::ListAllVersionsCompact() const {
  std::vector<std::string> lines;
  const std::map<ComponentID, bool> same = AreSameComponentsSameVersion();
  for (const auto& [component, entries] : GetByComponentID()) {
    // Both maps come from the same entries, so at() finds every component.
    if (same.at(component)) {
      // One line stands for all agents, so agent ids and comments are dropped here.
      lines.push_back(std::string(ComponentText(component)) + ": " + entries.front().version);
      continue;
    }
    for (const ComponentVersion& entry : entries) lines.push_back(entry.String());
  }
  return lines;
}

std::size_t ComponentVersions::GetUniqueComponentIDCount() const { return GetByComponentID().size(); }

}  // namespace qavo::fabric
