// StartupInspection holds the agents' self-descriptions that the start-up
// resolves the stored partitions with. Every agent is asked once, when the
// first partition needs the answers. The agents that were not up then are
// asked once more, when a partition first names one of them or fails to
// resolve while one was down: an agent that comes up while the server
// starts is still seen, without every partition waiting again for the
// agents that stay down.
//
// Thread-safety: none; used by the start-up's one thread.
#pragma once

#include <optional>

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/partition/partition.h"
#include "yorn/yorn.h"
#include "yorn/yorn_results.h"

namespace qavo {

class StartupInspection {
 public:
  // `yorn` must outlive the inspection.
  explicit StartupInspection(Yorn& yorn) : yorn_(yorn) {}

  // The self-descriptions, asking every agent the first time.
  const fabric::AgentInfos& Infos();

  // After a partition was resolved with Infos() into `resolved`: asks again
  // the agents that were not up, unless that was done already or it cannot
  // change the outcome; the answers of those that are up now replace their
  // earlier ones. Whether it asked, and the partition is to be resolved
  // again.
  bool AskAgainFor(const Result<fabric::Partition>& resolved);

 private:
  // Whether `agent` was not up when asked.
  bool WasDown(const AgentID& agent) const;

  Yorn& yorn_;
  std::optional<AgentInspection> inspection_;  // the first answers, with those of the second asking
  bool asked_again_ = false;
};

}  // namespace qavo
