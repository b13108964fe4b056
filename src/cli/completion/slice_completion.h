// Completion of comma-separated lists ("--agents ag1,ag2,"): the items
// already typed stay as they are, and every candidate not yet among them is
// offered as one more item.
//
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::cli {

// For each candidate not among the items of `to_complete` before its last
// comma: those items, a comma when there is one, and the candidate. The
// shell filters the offers by what was typed.
std::vector<std::string> AutocompleteSliceFlags(std::string_view to_complete, std::span<const std::string> candidates);

bool IsStringInSlice(std::string_view text, std::span<const std::string> list);

}  // namespace qavo::cli
