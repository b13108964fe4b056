/*
 * Keeps, for an option, the set of options it excludes, and checks the options in use against it.
 */
#include "cli/frame/mutually_exclusive_flags.h"

#include <utility>

#include <fmt/format.h>

namespace qavo::cli {

void MutuallyExclusiveFlags::DefineMutuallyExclusivity(std::string option, std::set<std::string> excluded) {
  excluded_by_.insert_or_assign(std::move(option), std::move(excluded));
}

Result<void> MutuallyExclusiveFlags::Verify(const std::set<std::string>& used) const {
  for (const std::string& option : used) {
    const auto entry = excluded_by_.find(option);
    if (entry == excluded_by_.end()) continue;
    for (const std::string& excluded : entry->second) {
      // An option in its own excluded set is skipped, so the whole group {a, b, c} may be given
      // for each of a, b and c.
      if (excluded != option && used.contains(excluded)) {
        return Fail(Error(fmt::format("flag --{} is mutually exclusive with flag --{}", option, excluded)));
      }
    }
  }
  return {};
}

}  // namespace qavo::cli
