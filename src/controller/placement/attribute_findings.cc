/*
 * Folds QCU attribute tables into findings, merges findings gathered separately, and reduces them
 * to one verdict.
 */
#include "controller/placement/attribute_findings.h"

#include <fmt/format.h>

namespace qavo {

void AttributeFindings::Then(const AttributeFindings& later) {
  // A value already held is kept, so calls must follow the QCUs' order: if both sides hold an
  // error state, the earlier one is reported.
  if (!failure) failure = later.failure;
  if (!error_state) error_state = later.error_state;
  missing = missing || later.missing;
}

AttributeVerdict AttributeFindings::Verdict() const {
  if (failure) return {true, failure};
  if (error_state) return {false, Error(fmt::format("qcu is in error state: {}", *error_state))};
  if (missing) return {true, Error(fmt::format("qcu attribute '{}' not found", kErrorStateAttribute))};
  return {};
}

AttributeVerdict JudgeAttributes(const Result<std::vector<std::map<std::string, std::string>>>& attributes) {
  if (!attributes) return {true, attributes.error()};
  AttributeFindings findings;
  // With no tables the findings stay blank, and the verdict passes without an error.
  for (const std::map<std::string, std::string>& qcu : *attributes) findings.Read(qcu);
  return findings.Verdict();
}

}  // namespace qavo
