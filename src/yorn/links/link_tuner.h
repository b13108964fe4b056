// LinkTuner decides the SERDES tuning of every QCU-link of a segment (or of
// a domain, for the link test): for each QCU position and each of its ten
// links the first source that yields parameters, in this order:
//   1. the operator's settings file: by the QCU's silicon id, by the
//      machine's address, then the global values;
//   2. for a link that leaves the machine, when cable data is switched on:
//      the default tuning for the length of the cable in the link's cage;
//   3. the auto-tuner preset (qcum-p2 family only);
//   4. the fixed fallback values.
// Position p is hardware id p mod 4 on the agent at index p div 4 of the
// agents handed in. Failures of the agents along the way are logged and
// move the choice to the next source; only an unsupported platform fails
// the whole table.
//
// The tuner asks agents itself, each query under its own deadline
// (`agent_query_timeout`), never under a caller's context. Within one call
// each agent is described at most once and its cable data read at most
// once.
//
// The server's start-up makes one tuner (NewLinkTuner) and installs it as
// the process's link tuning (link_tuning_overrider.h).
//
// Thread-safety: nothing in a tuner changes after it is made; any number of
// calls may run at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "fabric/tuning/link_tuning.h"
#include "fabric/tuning/serdes_settings.h"
#include "fabric/tuning/tuning_params.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

struct LinkTunerTimings {
  // The deadline of each agent query the tuner makes.
  std::chrono::nanoseconds agent_query_timeout = std::chrono::seconds(10);
};

class LinkTuner final : public fabric::LinkTuning {
 public:
  // `settings` is absent when no settings file is configured;
  // `use_cable_data` switches the cable-data source on.
  LinkTuner(std::optional<fabric::SerdesSettings> settings, bool use_cable_data, YornPtr yorn, LoggerPtr logger,
            LinkTunerTimings timings = {});

  Result<fabric::LinkTuningTable> GetTuningParams(qavo::Platform platform, std::uint32_t num_qcus,
                                                  const std::vector<AgentDetails>& agents) override;

 private:
  class Call;

  const std::optional<fabric::SerdesSettings> settings_;
  const fabric::AutoTunerPreset presets_;
  const bool use_cable_data_;
  const YornPtr yorn_;
  const LoggerPtr logger_;
  const LinkTunerTimings timings_;
};

// A tuner with the settings read from `settings_file` (none when it is
// empty). A file that cannot be read or decoded fails with "failed to load
// SERDES settings from file %q: %v", which stops the server's start-up; a
// loaded file is logged as "serdes_settings_file_loaded".
Result<std::shared_ptr<LinkTuner>> NewLinkTuner(const std::string& settings_file, bool use_cable_data, YornPtr yorn,
                                                LoggerPtr logger, LinkTunerTimings timings = {});

// The first check of every tuning: "agent platform not supported" for
// UNSUPPORTED.
Result<void> CheckLinkTuningPlatform(qavo::Platform platform);

// Whether OVERRIDE_LINK_TUNING_DEBUG asks for the tuning's debug events
// ("1", "y", "yes" or "true" in any letter case).
bool OverrideLinkTuningDebugEnabled();

}  // namespace qavo
