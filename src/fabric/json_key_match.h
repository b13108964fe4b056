// How the fabric's JSON readers (cable data, the SERDES settings file)
// match a document's keys with the members they know: in any letter case,
// by simple case folding, as the agents' and operators' tools write them.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

namespace qavo::fabric {

// Whether `key` names the member `name` (lower-case ASCII) in any letter
// case. Besides the ASCII letters, the long s (U+017F) folds to 's' and the
// Kelvin sign (U+212A) to 'k'.
bool JsonKeyNames(std::string_view key, std::string_view name);

}  // namespace qavo::fabric
