// LinkTuning is where the per-QCU configuration builders get the SERDES
// tuning of every QCU-link of a segment. The fabric core's link tuner
// implements it (from a settings file, cable data, presets and fallbacks);
// the builders only pass a segment's platform, size and agents through and
// put each returned list into its link's configuration.
//
// Thread-safety: as the implementation states; the builders call it from
// the caller's thread.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "model/agent_details.h"
#include "model/platform.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// The key of the tuning table: a QCU's position in its segment and one of
// its ten link ids.
struct QcuLinkSegmentQcuLink {
  std::uint32_t qcu_idx = 0;
  std::string link_id;

  friend auto operator<=>(const QcuLinkSegmentQcuLink&, const QcuLinkSegmentQcuLink&) = default;
};

using LinkTuningTable = std::map<QcuLinkSegmentQcuLink, std::vector<yorngrpc::QcuLinkTuning>>;

class LinkTuning {
 public:
  virtual ~LinkTuning() = default;

  // The tuning of every link of positions 0..num_qcus-1 of a segment of
  // `platform` whose distinct agents are `agents`, in segment order.
  virtual Result<LinkTuningTable> GetTuningParams(qavo::Platform platform, std::uint32_t num_qcus,
                                                  const std::vector<AgentDetails>& agents) = 0;
};

}  // namespace qavo::fabric
