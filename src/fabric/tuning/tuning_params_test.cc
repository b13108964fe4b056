/*
 * Pins the entries and texts made from a tuning value, then the preset and fallback chosen for
 * each listed platform and link kind. The expected numbers are written out rather than taken from
 * the constants, so changing a constant or a fallback value fails here.
 */
#include "fabric/tuning/tuning_params.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qavo::fabric {
namespace {

// "parameter=value" of each entry.
std::vector<std::string> Entries(const TuningParams& params) {
  std::vector<std::string> entries;
  for (const yorngrpc::QcuLinkTuning& entry : GetQcuLinkTuning(params)) {
    entries.push_back(entry.parameter() + "=" + entry.value());
  }
  return entries;
}

TEST(TuningParamsTest, EntriesAndTexts) {
  EXPECT_EQ(Entries(TuningParamSet{}), std::vector<std::string>{});
  // One value other than 0 is enough to send the whole set, while the default set above sends
  // nothing.
  EXPECT_EQ(Entries(TuningParamSet{0, 0, 16}), (std::vector<std::string>{"txeq.main=0", "txeq.pre=0", "txeq.post=16"}));
  EXPECT_EQ(Entries(TuningParamAuto{0}), std::vector<std::string>{"autotune.preset=0"});
  EXPECT_EQ(TuningParamsText(TuningParamSet{21, 0, 12}), "txeq.main: 21, txeq.pre: 0, txeq.post: 12");
  EXPECT_EQ(TuningParamsText(TuningParamAuto{10}), "preset: 10");
}

TEST(TuningParamsTest, PresetsAndFallbacksByPlatformAndLinkKind) {
  // The external preset comes first in the struct, so external links get 10 and internal ones 7.
  const AutoTunerPreset presets{kPreferredExtAutoTunePreset, kPreferredIntAutoTunePreset};
  struct Case {
    Platform platform;
    bool external;
    // Empty where the platform has no auto-tuner and the request must fail.
    std::optional<std::uint32_t> preset;
    TuningParamSet fallback;
  };
  const std::vector<Case> cases = {
      {Platform::QCUMP2, true, 10, {20, 0, 16}},
      {Platform::QCUMP2, false, 7, {21, 0, 12}},
      {Platform::QCUMP2W, true, 10, {20, 0, 16}},
      {Platform::QCUMP2W, false, 7, {21, 0, 12}},
      {Platform::QCUMP1, true, std::nullopt, {30, 20, 20}},
      {Platform::QCUMP1, false, std::nullopt, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(String(c.platform)) + (c.external ? " external" : " internal"));
    const Result<TuningParams> preset = AutoTunerParams(c.platform, c.external, presets);
    if (c.preset) {
      EXPECT_EQ(TuningParamsText(preset.value()), fmt::format("preset: {}", *c.preset));
    } else {
      EXPECT_EQ(preset.error().message(), "autotuner only supported for qcum-p2 / qcum-p2.2");
    }
    // Checked for every case, since the fallback does not depend on whether a preset was
    // available.
    EXPECT_EQ(FallbackLinkTuning(c.platform, c.external), c.fallback);
  }
}

}  // namespace
}  // namespace qavo::fabric
