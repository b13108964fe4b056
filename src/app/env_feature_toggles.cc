/*
 * Defines the toggles once for the whole program, lists them in one fixed order and logs those
 * that the environment sets.
 */
#include "app/env_feature_toggles.h"

#include <cstdlib>

namespace qavo {

const FeatureToggleEnvImpl TogglePacketizedSync("PacketizedSync", "PACKETIZED_SYNC");
const FeatureToggleEnvImpl ToggleGwLinkDebug("GwLinkDebug", "GWLINK_DEBUG");
const FeatureToggleEnvImpl ToggleQCUoFTestRegistry("QCUoFTestRegistry", "QCUOF_TEST_REGISTRY");

std::vector<std::string> GetAllQAVOServerEnvs() {
  return {TogglePacketizedSync.UnderlyingEnv(), ToggleGwLinkDebug.UnderlyingEnv(),
          ToggleQCUoFTestRegistry.UnderlyingEnv()};
}

std::vector<const FeatureToggle*> GetAllQAVOServerFeatureToggles() {
  // The pointers refer to objects with static storage, so callers do not own or delete them.
  return {&TogglePacketizedSync, &ToggleGwLinkDebug, &ToggleQCUoFTestRegistry};
}

void LogEnvs(const Logger& logger, std::span<const std::string> env_names) {
  for (const std::string& name : env_names) {
    // A variable set to an empty text is present and is logged; only a null result is skipped.
    if (const char* value = std::getenv(name.c_str())) logger.Notice("env_found", name, value);
  }
}

void LogFeatureToggles(const Logger& logger, std::span<const FeatureToggle* const> toggles) {
  for (const FeatureToggle* toggle : toggles) {
    if (toggle->IsInUse()) logger.Notice("feature_toggle_found", toggle->GetID(), toggle->IsEnabled());
  }
}

}  // namespace qavo
