// The SERDES tuning of one QCU-link as the link tuner chooses it: either
// transmit equaliser settings (TuningParamSet, default_link_tuning.h) or an
// auto-tuner preset, and the list of QcuLinkTuning entries each becomes in
// the link's configuration. Also the tuner's last two sources, which need
// no agent: the auto-tuner presets and the fixed fallback values.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "fabric/tuning/default_link_tuning.h"
#include "model/platform.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// An auto-tuner preset ("autotune.preset").
struct TuningParamAuto {
  std::uint32_t preset = 0;
};

using TuningParams = std::variant<TuningParamSet, TuningParamAuto>;

// The presets the tuner asks for: external links leave the machine through
// a chassis port and a cable.
struct AutoTunerPreset {
  std::uint32_t external = 0;
  std::uint32_t internal = 0;
};
inline constexpr std::uint32_t kPreferredExtAutoTunePreset = 10;
inline constexpr std::uint32_t kPreferredIntAutoTunePreset = 7;

// A set: nothing when all three values are 0, else "txeq.main",
// "txeq.pre", "txeq.post" in decimal; a preset: "autotune.preset".
std::vector<yorngrpc::QcuLinkTuning> GetQcuLinkTuning(const TuningParams& params);

// "txeq.main: %d, txeq.pre: %d, txeq.post: %d" or "preset: %d".
std::string TuningParamsText(const TuningParams& params);

// The preset for a link on the qcum-p2 family; other platforms fail with
// "autotuner only supported for qcum-p2 / qcum-p2.2".
Result<TuningParams> AutoTunerParams(qavo::Platform platform, bool external, const AutoTunerPreset& presets);

// The values used when no other source gives any: the qcum-p2 family
// 20/0/16 external, 21/0/12 internal; any other platform 30/20/20 and
// 10/0/0.
TuningParamSet FallbackLinkTuning(qavo::Platform platform, bool external);

}  // namespace qavo::fabric
