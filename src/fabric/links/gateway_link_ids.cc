/*
 * Chooses the link ids for both ends from the X end's platform alone; the Y end's platform is not
 * consulted.
 */
#include "fabric/links/gateway_link_ids.h"

namespace qavo::fabric {

GatewayLinkIds GatewayLinkIdsFor(qavo::Platform x_platform) {
  switch (x_platform) {
    case qavo::Platform::QCUMP1:
      return {"L1", "L0"};
    case qavo::Platform::QCUMP2:
    case qavo::Platform::QCUMP2W:
      return {"L0", "L1"};
    case qavo::Platform::UNSUPPORTED:
      break;
  }
  return {};
}

}  // namespace qavo::fabric
