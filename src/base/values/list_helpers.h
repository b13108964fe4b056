// Helpers on lists of texts and of unsigned numbers. None changes the list
// it is given.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo {

// Whether some element equals `text` exactly.
bool Contains(const std::vector<std::string>& list, std::string_view text);
// Whether some element equals `number`.
bool Contains(const std::vector<std::uint32_t>& list, std::uint32_t number);

// The first element, in list order, whose text occurred earlier in the
// list; nothing when every text occurs once.
std::optional<std::string> ContainsDuplicate(const std::vector<std::string>& list);

// A copy of `list` without the elements equal to `text`, the others in their
// order.
std::vector<std::string> Remove(const std::vector<std::string>& list, std::string_view text);

}  // namespace qavo
