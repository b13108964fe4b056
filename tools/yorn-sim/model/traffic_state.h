// The traffic a machine runs on its QCUs, as the traffic service leaves it:
// QCU-link traffic (configure, run, stop) and gateway traffic commands, with
// the faults set through the control endpoint that change how a run ends.
// The rules that judge a run live in traffic_model.h.
//
// Thread-safety: none; the fleet model guards every machine with its lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "yorn-sim/model/hardware_tables.h"

namespace qavo::yornsim {

using TrafficClock = std::chrono::steady_clock;

// How a QCU's QCU-link traffic run ends once its time is up.
enum class TrafficOutcome {
  // As the model judges it: SUCCESS on a configured QCU whose links trained.
  kJudged,
  kFails,
  kNeverCompletes,
};

struct TrafficFault {
  TrafficOutcome outcome = TrafficOutcome::kJudged;
  // The corrected error count each link end reports, by link (kQcuLinkIds).
  std::array<uint32_t, kQcuLinksPerQcu> corrected_errors{};
};

struct QcuTrafficState {
  // Whether the QCU was configured for traffic.
  bool configured = false;
  // When the current run started; empty while no run is under way or ended.
  std::optional<TrafficClock::time_point> started;
  TrafficFault fault;
};

// The two phases of gateway traffic: the configure commands (dummy, TX, RX)
// and the measurement run.
enum class GwTrafficPhase { kConfigure, kRun };
inline constexpr int kGwTrafficPhases = 2;

// How a gateway traffic command of one phase ends; each given member
// replaces what the model would report.
struct GwTrafficFault {
  // A final state of the protocol's GwTrafficStatusReply; RUNNING never ends.
  std::optional<int> state;
  std::optional<std::string> error;
  std::optional<std::string> output;
};

struct GwTrafficCommand {
  GwTrafficPhase phase = GwTrafficPhase::kConfigure;
  // 1 sends through the first gateway cage, 2 through the second.
  uint32_t port = 0;
  TrafficClock::time_point started;
};

struct QcuGwTrafficState {
  // The last command; empty when none was given since the last stop.
  std::optional<GwTrafficCommand> command;
  // By phase.
  std::array<GwTrafficFault, kGwTrafficPhases> faults;
};

}  // namespace qavo::yornsim
