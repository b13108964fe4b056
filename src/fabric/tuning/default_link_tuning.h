// The default SERDES tuning of an external QCU-link by platform and cable
// length: an ordered list of rows per platform, each a condition on a
// measurement of the link's cable and the equaliser settings that apply
// when it holds. The first row that applies wins.
//
// Thread-safety: a constant table and pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error/error.h"
#include "model/platform.h"

namespace qavo::fabric {

// The SERDES equaliser settings of one link end ("txeq.main", "txeq.pre",
// "txeq.post").
struct TuningParamSet {
  std::uint32_t txeq_main = 0;
  std::uint32_t txeq_pre = 0;
  std::uint32_t txeq_post = 0;

  friend bool operator==(const TuningParamSet&, const TuningParamSet&) = default;
};

// What a row's condition tests.
enum class ConditionField : std::int32_t {
  NOCONDITION = 0,
  CABLELENGTH = 1,  // the cable's length in metres, from its cable data
};

struct DefaultLinkTuningParams {
  ConditionField conditionField = ConditionField::NOCONDITION;
  // An operator and a number, such as "<=0.3".
  std::string_view condition;
  TuningParamSet tuningParams;
};

// The platform's rows in order; none for UNSUPPORTED.
std::span<const DefaultLinkTuningParams> DefaultLinkTuningParamsFor(qavo::Platform platform);

// Called with a row's condition and the error of evaluating it; the row is
// then skipped.
using ConditionErrorHandler = std::function<void(std::string_view condition, const Error& err)>;

// The settings of the first row of `platform` whose cable-length condition
// holds for `cable_length` (written "%f" and followed by the condition, as
// one comparison). Fails with "no default link tuning params for the
// platform found, platform: %s" for a platform without rows and "no default
// link tuning params found" when no row applies.
Result<TuningParamSet> DefaultLinkTuningForCableLength(qavo::Platform platform, double cable_length,
                                                       const ConditionErrorHandler& on_condition_error = {});

}  // namespace qavo::fabric
