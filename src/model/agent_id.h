// AgentID names an agent: the name given when the agent was created, unique
// in the state store. It is valid when it holds more than white space; the
// blanks around a name are kept. AgentIDs is an ordered list of them.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <vector>

#include "model/text_id.h"

namespace qavo {

class AgentID : public TextId<AgentID, TextIdRule::kNotBlank> {
 public:
  using TextId::TextId;
};

using AgentIDs = std::vector<AgentID>;

// The identifiers' texts, in the same order.
std::vector<std::string> GetStringIDs(const AgentIDs& ids);
// The identifiers named by `texts`, in the same order.
AgentIDs FromStringIDs(const std::vector<std::string>& texts);

}  // namespace qavo
