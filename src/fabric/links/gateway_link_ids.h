// The link ids at the two ends of a gateway cable between two machines, as
// the X end's platform has them: qcum-p1 leaves on L1 and arrives on L0, the
// qcum-p2 family leaves on L0 and arrives on L1; other platforms have none
// (empty ids).
//
// Thread-safety: a pure function.
#pragma once

#include <string>

#include "model/platform.h"

namespace qavo::fabric {

struct GatewayLinkIds {
  std::string x;
  std::string y;
};

GatewayLinkIds GatewayLinkIdsFor(qavo::Platform x_platform);

}  // namespace qavo::fabric
