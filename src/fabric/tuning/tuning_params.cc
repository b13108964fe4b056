/*
 * Turns a link's tuning choice into configuration entries or readable text, and supplies the
 * values that depend only on platform and link kind. The conversions visit both alternatives of
 * the variant, so a new alternative needs a visitor in each. The functions share no state.
 */
#include "fabric/tuning/tuning_params.h"

#include <fmt/format.h>

namespace qavo::fabric {
namespace {

yorngrpc::QcuLinkTuning TuningEntry(std::string_view parameter, std::uint32_t value) {
  yorngrpc::QcuLinkTuning entry;
  entry.set_parameter(std::string(parameter));
  entry.set_value(std::to_string(value));
  return entry;
}

// Decides for both the presets and the fallback values, so a platform added here changes the two
// together.
bool IsQcump2Family(qavo::Platform platform) {
  return platform == qavo::Platform::QCUMP2 || platform == qavo::Platform::QCUMP2W;
}

// Selects the overload for each alternative of a variant.
template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

std::vector<yorngrpc::QcuLinkTuning> GetQcuLinkTuning(const TuningParams& params) {
  // The return type is spelled out because a bare {} gives a lambda nothing to deduce from, and
  // std::visit needs the same type from both visitors.
  return std::visit(Overloaded{[](const TuningParamSet& set) -> std::vector<yorngrpc::QcuLinkTuning> {
                                 // Only three zeros together yield an empty list; a set of 0, 0,
                                 // 16 still sends all three entries, zeros included.
                                 if (set.txeq_main == 0 && set.txeq_pre == 0 && set.txeq_post == 0) return {};
                                 return {TuningEntry("txeq.main", set.txeq_main), TuningEntry("txeq.pre", set.txeq_pre),
                                         TuningEntry("txeq.post", set.txeq_post)};
                               },
                               [](const TuningParamAuto& preset) -> std::vector<yorngrpc::QcuLinkTuning> {
                                 // Zero is not special for a preset: preset 0 still yields an
                                 // entry.
                                 return {TuningEntry("autotune.preset", preset.preset)};
                               }},
                    params);
}

std::string TuningParamsText(const TuningParams& params) {
  return std::visit(Overloaded{[](const TuningParamSet& set) {
                                 return fmt::format("txeq.main: {}, txeq.pre: {}, txeq.post: {}", set.txeq_main,
                                                    set.txeq_pre, set.txeq_post);
                               },
                               [](const TuningParamAuto& preset) { return fmt::format("preset: {}", preset.preset); }},
                    params);
}

Result<TuningParams> AutoTunerParams(qavo::Platform platform, bool external, const AutoTunerPreset& presets) {
  if (!IsQcump2Family(platform)) return Fail(Error("autotuner only supported for qcum-p2 / qcum-p2.2"));
  return TuningParamAuto{external ? presets.external : presets.internal};
}

TuningParamSet FallbackLinkTuning(qavo::Platform platform, bool external) {
  // The values stand in the order main, pre, post.
  if (IsQcump2Family(platform)) return external ? TuningParamSet{20, 0, 16} : TuningParamSet{21, 0, 12};
  return external ? TuningParamSet{30, 20, 20} : TuningParamSet{10, 0, 0};
}

}  // namespace qavo::fabric
