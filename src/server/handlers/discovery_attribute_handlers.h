// DiscoveryAttributeHandlers serves the discovery methods and the QCU
// attributes: the agents that announced themselves and the clusters that
// the stored agents' cabling allows (discovery_handlers.cc), and the
// listings of every QCU attribute of many agents with the diagnostics
// service's reading and setting of chosen attributes of one agent
// (qcu_attribute_handlers.cc). None of them stores anything.
//
// The store, the fabric core, autodiscovery and the caller's reach are the
// caller's and must outlive the handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "discovery/auto_discovery_service.h"
#include "logging/logger.h"
#include "rpc/admin_service_server.h"
#include "rpc/diag_service_server.h"
#include "rpc/user_service_server.h"
#include "server/authorization/caller_reach.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class DiscoveryAttributeHandlers {
 public:
  // `log` is the server's own logger.
  DiscoveryAttributeHandlers(Storage& storage, Yorn& yorn, discovery::AutoDiscoveryService& autodiscovery,
                             CallerReach& callers, LoggerPtr log);

  Result<yorngrpc::ListDiscoveredAgentsReply> ListDiscoveredAgents(
      const Context& ctx, const yorngrpc::ListDiscoveredAgentsRequest& request);
  Result<yorngrpc::ListDiscoveredClustersReply> ListDiscoveredClusters(
      const Context& ctx, const yorngrpc::ListDiscoveredClustersRequest& request);
  // Every agent's attributes, or those of the agents the request names.
  Result<yorngrpc::ListQCUAttributesReply> ListAllQCUAttributes(const Context& ctx,
                                                                const yorngrpc::ListQCUAttributesRequest& request);
  // The attributes of the agents of the caller's allocations.
  Result<yorngrpc::ListQCUAttributesReply> ListQCUAttributes(const Context& ctx,
                                                             const yorngrpc::ListQCUAttributesRequest& request);
  Result<yorngrpc::DiagGetQcuAttributesReply> GetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagGetQcuAttributesRequest& request);
  Result<yorngrpc::DiagSetQcuAttributesReply> SetAgentQcuAttributes(
      const Context& ctx, const yorngrpc::DiagSetQcuAttributesRequest& request);

 private:
  Storage& storage_;
  Yorn& yorn_;
  discovery::AutoDiscoveryService& autodiscovery_;
  CallerReach& callers_;
  const LoggerPtr log_;
};

}  // namespace qavo
