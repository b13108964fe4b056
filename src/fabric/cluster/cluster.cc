/*
 * Answers the basic questions about a cluster by walking its domain list: size, shared topology,
 * QCUs and agents. The list is moved once into a constant vector that copies of the cluster share,
 * and the methods here only read it. A domain's index is its position in that vector.
 */
#include "fabric/cluster/cluster.h"

#include <utility>

#include <fmt/format.h>

namespace qavo::fabric {

Cluster::Cluster(GatewayLinkDomainTopology topology, std::vector<QcuLinkDomain> domains)
    : topology_(topology), domains_(std::make_shared<const std::vector<QcuLinkDomain>>(std::move(domains))) {}

QcuLinkDomainTopology Cluster::GetQcuLinkDomainsTopology() const {
  if (domains_->empty()) return QcuLinkDomainTopology::UNDEFINED;
  // The first domain is the reference: one mesh among tori is enough to give UNDEFINED.
  const QcuLinkDomainTopology topology = domains_->front().topology;
  for (const QcuLinkDomain& domain : *domains_) {
    if (domain.topology != topology) return QcuLinkDomainTopology::UNDEFINED;
  }
  return topology;
}

std::vector<QcuID> Cluster::GetQcus() const {
  std::vector<QcuID> qcus;
  qcus.reserve(static_cast<std::size_t>(GetSize()));
  for (std::size_t d = 0; d < domains_->size(); ++d) {
    for (const QcuID& qcu : (*domains_)[d].qcus) {
      qcus.push_back(qcu);
      // The index is written to the copy only; the QCU that GetQcu points to keeps the domain id
      // it was stored with.
      qcus.back().UpdateLinkDomainID(static_cast<QcuLinkDomainID>(d));
    }
  }
  return qcus;
}

int Cluster::GetSize() const {
  std::size_t size = 0;
  for (const QcuLinkDomain& domain : *domains_) size += domain.qcus.size();
  return static_cast<int>(size);
}

// The domain is checked first, so when both indexes are wrong the error names the domain.
Result<const QcuID*> Cluster::GetQcu(int domain, int position) const {
  if (domain < 0 || static_cast<std::size_t>(domain) >= domains_->size()) {
    return Fail(Error(fmt::format("no such qculinkdomain: {}", domain)));
  }
  const std::vector<QcuID>& qcus = (*domains_)[static_cast<std::size_t>(domain)].qcus;
  if (position < 0 || static_cast<std::size_t>(position) >= qcus.size()) {
    return Fail(Error(fmt::format("no such qcu: {}", position)));
  }
  return &qcus[static_cast<std::size_t>(position)];
}

AgentIDs Cluster::GetAgentIDs() const {
  AgentIDs ids;
  for (const QcuLinkDomain& domain : *domains_) {
    AgentIDs domain_ids = domain.GetAgentIDs();
    // Domains are not compared with each other, so an agent with QCUs in two domains is listed
    // twice.
    ids.insert(ids.end(), std::make_move_iterator(domain_ids.begin()), std::make_move_iterator(domain_ids.end()));
  }
  return ids;
}

bool Cluster::IsGwLinksDirectlyConnected() const { return topology_ != GatewayLinkDomainTopology::SWITCHED; }

}  // namespace qavo::fabric
