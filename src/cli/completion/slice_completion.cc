/*
 * Completes the last item of a comma-separated list by repeating the finished items in front of
 * each remaining candidate.
 */
#include "cli/completion/slice_completion.h"

#include <algorithm>

#include <fmt/format.h>

namespace qavo::cli {

std::vector<std::string> AutocompleteSliceFlags(std::string_view to_complete, std::span<const std::string> candidates) {
  std::vector<std::string> given;
  // Only items closed by a comma count as given: "ag1,ag2,b" yields ag1 and ag2, so bg3 is offered
  // as "ag1,ag2,bg3". The unfinished "b" filters nothing here.
  for (std::size_t comma; (comma = to_complete.find(',')) != std::string_view::npos;) {
    given.emplace_back(to_complete.substr(0, comma));
    to_complete.remove_prefix(comma + 1);
  }
  const std::string prefix = given.empty() ? "" : fmt::format("{},", fmt::join(given, ","));
  std::vector<std::string> offers;
  for (const std::string& candidate : candidates) {
    if (!IsStringInSlice(candidate, given)) offers.push_back(prefix + candidate);
  }
  return offers;
}

bool IsStringInSlice(std::string_view text, std::span<const std::string> list) {
  return std::ranges::find(list, text) != list.end();
}

}  // namespace qavo::cli
