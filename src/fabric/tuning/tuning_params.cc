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
  return std::visit(Overloaded{[](const TuningParamSet& set) -> std::vector<yorngrpc::QcuLinkTuning> {
                                 if (set.TxeqMain == 0 && set.TxeqPre == 0 && set.TxeqPost == 0) return {};
                                 return {TuningEntry("txeq.main", set.TxeqMain), TuningEntry("txeq.pre", set.TxeqPre),
                                         TuningEntry("txeq.post", set.TxeqPost)};
                               },
                               [](const TuningParamAuto& preset) -> std::vector<yorngrpc::QcuLinkTuning> {
                                 return {TuningEntry("autotune.preset", preset.Preset)};
                               }},
                    params);
}

std::string TuningParamsText(const TuningParams& params) {
  return std::visit(Overloaded{[](const TuningParamSet& set) {
                                 return fmt::format("txeq.main: {}, txeq.pre: {}, txeq.post: {}", set.TxeqMain,
                                                    set.TxeqPre, set.TxeqPost);
                               },
                               [](const TuningParamAuto& preset) { return fmt::format("preset: {}", preset.Preset); }},
                    params);
}

Result<TuningParams> AutoTunerParams(qavo::Platform platform, bool external, const AutoTunerPreset& presets) {
  if (!IsQcump2Family(platform)) return Fail(Error("autotuner only supported for qcum-p2 / qcum-p2.2"));
  return TuningParamAuto{external ? presets.External : presets.Internal};
}

TuningParamSet FallbackLinkTuning(qavo::Platform platform, bool external) {
  if (IsQcump2Family(platform)) return external ? TuningParamSet{20, 0, 16} : TuningParamSet{21, 0, 12};
  return external ? TuningParamSet{30, 20, 20} : TuningParamSet{10, 0, 0};
}

}  // namespace qavo::fabric
