/*
 * Converts lists of agent identifiers to their texts and back, element by element, so order,
 * length and duplicates stay as given.
 */
#include "model/agent_id.h"

#include <algorithm>
#include <iterator>

namespace qavo {

std::vector<std::string> GetStringIDs(const AgentIDs& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  std::ranges::transform(ids, std::back_inserter(texts), &AgentID::String);
  return texts;
}

AgentIDs FromStringIDs(const std::vector<std::string>& texts) { return AgentIDs(texts.begin(), texts.end()); }

}  // namespace qavo
