// MutuallyExclusiveFlags records which options of a command exclude which
// others, one direction at a time: a pair that excludes each other needs
// both entries. A command decides which of its options are in use (for
// example by comparing a value with its default) and verifies that set.
//
// Thread-safety: plain value.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/error/error.h"

namespace qavo::cli {

class MutuallyExclusiveFlags {
 public:
  // Records that `option` excludes `excluded`, replacing what it excluded
  // before.
  void DefineMutuallyExclusivity(std::string option, std::set<std::string> excluded);

  // Fails with "flag --A is mutually exclusive with flag --B" for the first
  // used option A, in ascending order of name, that excludes another used
  // option B.
  Result<void> Verify(const std::set<std::string>& used) const;

 private:
  std::map<std::string, std::set<std::string>, std::less<>> excluded_by_;
};

}  // namespace qavo::cli
