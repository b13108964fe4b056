// The completion providers that offer fixed names, taken from the fabric
// model's tables: the QCU-link and gateway-link domain topologies, the
// QCU-link routings and the sync types, in the order of their tables. They
// need no controller.
//
// Thread-safety: the providers are pure and may run on any thread.
#pragma once

#include "cli/completion/completion_provider.h"

namespace qavo::cli {

// mesh, torus: the QCU-link domain topologies but UNDEFINED, in lower case.
CompletionProvider ListQcuLinkDomainTopologyCompletions();
// looped, switched: the gateway-link domain topologies but LINE, in lower
// case.
CompletionProvider ListGatewayLinkDomainTopologyCompletions();
// dnc, swnc, ringswnc, btnc: the QCU-link routings in lower case.
CompletionProvider ListQcuLinkDomainRoutingCompletions();
// The sync types' user-friendly names, "y2-compatible" first.
CompletionProvider ListSyncTypeCompletions();

}  // namespace qavo::cli
