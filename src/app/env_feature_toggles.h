// The system's feature toggles and the start-up records of the switches
// that the environment sets.
//
// The toggles are made when the program starts, so Revert restores the
// environment seen at start:
// - TogglePacketizedSync ("PacketizedSync", PACKETIZED_SYNC): packetized
//   gateway sync, on unless explicitly false (IsDisabled);
// - ToggleGwLinkDebug ("GwLinkDebug", GWLINK_DEBUG): on only when
//   explicitly true (IsEnabled);
// - ToggleQCUoFTestRegistry ("QCUoFTestRegistry", QCUOF_TEST_REGISTRY): on
//   while present with any value (IsInUse).
//
// Thread-safety: as FeatureToggle; the logging functions may be called from
// any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/feature_toggle.h"
#include "app/feature_toggle_env.h"
#include "logging/logger.h"

namespace qavo {

extern const FeatureToggleEnvImpl TogglePacketizedSync;
extern const FeatureToggleEnvImpl ToggleGwLinkDebug;
extern const FeatureToggleEnvImpl ToggleQCUoFTestRegistry;

// The three variables, in the order of the toggles above.
std::vector<std::string> GetAllQAVOServerEnvs();
// The three toggles, in the same order.
std::vector<const FeatureToggle*> GetAllQAVOServerFeatureToggles();

// For each variable of `env_names`, in order, that is present: the notice
// "env_found" with the pair (name, value).
void LogEnvs(const Logger& logger, std::span<const std::string> env_names);

// For each toggle, in order, that is in use: the notice
// "feature_toggle_found" with the pair (identifier, IsEnabled), so a toggle
// holding an unrecognised value is logged as false.
void LogFeatureToggles(const Logger& logger, std::span<const FeatureToggle* const> toggles);

}  // namespace qavo
