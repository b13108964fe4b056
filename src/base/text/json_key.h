// JsonKeyNames tells whether a key of a JSON document names a member, the
// way the system reads the documents that agents send (cable data,
// announcements): in any letter case, by simple case folding. Besides the
// ASCII letters, the long s (U+017F) folds to 's' and the Kelvin sign
// (U+212A) to 'k'.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

namespace qavo {

// Whether `key` names the member `name`, which is lower-case ASCII.
bool JsonKeyNames(std::string_view key, std::string_view name);

}  // namespace qavo
