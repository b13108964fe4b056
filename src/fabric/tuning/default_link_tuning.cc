/*
 * Picks a link's default settings from constant tables. The platform selects a list of rows, and
 * the lookup then evaluates each row's condition as text through EvaluateNumericComparison until
 * one holds.
 */
#include "fabric/tuning/default_link_tuning.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "fabric/tuning/numeric_comparison.h"

namespace qavo::fabric {
namespace {

// Settings are listed as main, pre, post. A length of 0 does not meet ">0", so it ends in the
// error that no params were found.
constexpr std::array<DefaultLinkTuningParams, 1> kQcump1Rows = {{
    {ConditionField::CABLELENGTH, ">0", {30, 20, 20}},
}};

constexpr std::array<DefaultLinkTuningParams, 2> kQcump2Rows = {{
    {ConditionField::CABLELENGTH, "<=0.3", {21, 0, 12}},
    {ConditionField::CABLELENGTH, ">0.3", {20, 0, 16}},
}};

}  // namespace

std::span<const DefaultLinkTuningParams> DefaultLinkTuningParamsFor(qavo::Platform platform) {
  switch (platform) {
    case qavo::Platform::QCUMP1:
      return kQcump1Rows;
    case qavo::Platform::QCUMP2:
    case qavo::Platform::QCUMP2W:
      return kQcump2Rows;
    case qavo::Platform::UNSUPPORTED:
      // Leads to the empty span below, which the lookup reports as a platform without rows.
      break;
  }
  return {};
}

Result<TuningParamSet> DefaultLinkTuningForCableLength(qavo::Platform platform, double cable_length,
                                                       const ConditionErrorHandler& on_condition_error) {
  const std::span<const DefaultLinkTuningParams> rows = DefaultLinkTuningParamsFor(platform);
  if (rows.empty()) {
    return Fail(
        Error(fmt::format("no default link tuning params for the platform found, platform: {}", String(platform))));
  }
  for (const DefaultLinkTuningParams& row : rows) {
    if (row.conditionField != ConditionField::CABLELENGTH) continue;
    // The length is rounded to six decimals before it is compared: 0.3 becomes "0.300000<=0.3" and
    // holds, and 0.3000001 gives the same text and so the same row.
    const Result<bool> holds = EvaluateNumericComparison(fmt::format("{:f}{}", cable_length, row.condition));
    if (!holds) {
      if (on_condition_error) on_condition_error(row.condition, holds.error());
      continue;
    }
    if (*holds) return row.tuningParams;
  }
  return Fail(Error("no default link tuning params found"));
}

}  // namespace qavo::fabric
