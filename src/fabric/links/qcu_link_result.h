// The judgement of a QCU-link by what the agents at its two ends report: a
// port (one end) with the link status its agent reported for it, a link
// with both ends, when they count as ready, and how they read in reports
// and metric labels.
//
// A port whose status is missing from the agent's reply reads as an
// all-default status: down, no lanes, undefined state; it is never ready.
//
// Thread-safety: plain values; the accepted speed is read from the
// environment at every judgement.
#pragma once

#include <string>

#include "fabric/links/port_link_statuses.h"
#include "fabric/links/qcu_link.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// The slowest speed at which a link counts as ready: LINK_SPEED_GEN4, or
// what OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG names ("gen1".."gen4" in any
// letter case; any other value leaves GEN4).
yorngrpc::QCUStatus::QCULinkSpeed GetAcceptedLinkSpeed();

struct QcuPortResult {
  QcuLinkPort port;
  yorngrpc::QCUStatus::QCULinkStatus status;

  // Exactly 8 lanes at a speed from the accepted one up to GEN4; a speed
  // this controller does not know is never ready. The state is not looked
  // at.
  bool Ready() const;
  bool IsState(yorngrpc::QCUStatus::QCULinkState state) const;
  // "disabled", "down", or "ready g4x8" / "pending g3x8".
  std::string DescribeStatus() const;
  // "#agent:chassis-port [description]" for a link that leaves the machine,
  // "[agent:hwid]:link [description]" for one inside it (the description
  // replaced by the error when the hardware id is not in the platform's
  // table).
  std::string String() const;
};

struct QcuLinkResult {
  QcuPortResult x;
  QcuPortResult y;

  // Both ends ready.
  bool Ready() const;
  // Both ends in `state`.
  bool IsState(yorngrpc::QCUStatus::QCULinkState state) const;
  // "X -- Y" of the ends' texts.
  std::string String() const;
  // "agent:hwid:link" of each end, sorted, joined by " - ": the same
  // whichever end is X. The value of the retraining counter's label.
  std::string Label() const;
};

// The link's ends with the statuses `statuses` holds for them.
QcuLinkResult NewQcuLinkResult(const PortLinkStatuses& statuses, const QcuLinkConnection& link);

}  // namespace qavo::fabric
