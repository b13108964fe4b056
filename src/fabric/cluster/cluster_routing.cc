/*
 * Chooses the routings for a request. The two request methods translate a defined value directly,
 * without looking at the size, and pass the undefined one to the default methods. Those decide
 * from the size, the segment count, the first domain's QCU count and the topologies. An unknown
 * value fails with ErrNotSupported as its cause, while the defaults' refusals are plain texts.
 */
#include <fmt/format.h>

#include "base/text/quote.h"
#include "fabric/cluster/cluster.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "schema/enum_text.h"

namespace qavo::fabric {
namespace {

// Inclusive: a segment of exactly 16 QCUs still gets DNC.
constexpr std::uint32_t kLargestDncSegment = 16;

Error SegmentsBeyondDomains() {
  return Error("qculink segments cannot be more than the qculink domains in the cluster");
}

Error SegmentBeyondDomain() { return Error("qculink segment size cannot be more than the qculink domain size"); }

}  // namespace

Result<QcuLinkDomainRouting> Cluster::GetQculinkRoutingType(yorngrpc::QcuLinkRoutingType routing, std::uint32_t size,
                                                            std::uint32_t segments) const {
  switch (routing) {
    case yorngrpc::QRT_UNDEFINED:
      return GetDefaultQcuLinkRouting(size, segments);
    case yorngrpc::QRT_DNC:
      return QcuLinkDomainRouting::DNC;
    case yorngrpc::QRT_SWNC:
      return QcuLinkDomainRouting::SWNC;
    case yorngrpc::QRT_BTNC:
      return QcuLinkDomainRouting::BTNC;
    case yorngrpc::QRT_RINGSWNC:
      return QcuLinkDomainRouting::RINGSWNC;
    default:
      break;
  }
  // The message repeats the kind's text for the reader; wrapping the kind lets callers test for it
  // with Is().
  return Fail(Error::Wrap(fmt::format("qculink routing type {} {}", Quote(EnumText(routing)), ErrNotSupported.text()),
                          Error::Of(ErrNotSupported)));
}

Result<GatewayRouting> Cluster::GetGwRoutingType(yorngrpc::GatewayRoutingType routing, std::uint32_t size) const {
  switch (routing) {
    case yorngrpc::GRT_UNDEFINED:
      return GetDefaultGwRouting(size);
    case yorngrpc::GRT_DEFAULT:
      return GatewayRouting::DGWR;
    case yorngrpc::GRT_RING:
      return GatewayRouting::GWRING;
    case yorngrpc::GRT_SWRING:
      return GatewayRouting::SWRING;
    default:
      break;
  }
  return Fail(Error::Wrap(fmt::format("gateway routing type {} {}", EnumText(routing), ErrNotSupported.text()),
                          Error::Of(ErrNotSupported)));
}

Result<QcuLinkDomainRouting> Cluster::GetDefaultQcuLinkRouting(std::uint32_t size, std::uint32_t segments) const {
  if (size == 0) return Fail(Error("partition size is needed to assign default qculink routing"));
  // Without a domain, or with an empty one, no segment count can be derived.
  if (domains_->empty()) return Fail(SegmentsBeyondDomains());
  // The first domain's size stands for all domains.
  const auto domain_size = static_cast<std::uint32_t>(domains_->front().qcus.size());
  if (domain_size == 0) return Fail(SegmentBeyondDomain());
  // After this `segments` is at least 1, so the division below has a divisor. On domains of 16,
  // size 32 gives 2 segments and size 4 gives 1.
  if (segments == 0) segments = domain_size < size ? size / domain_size : 1;
  if (segments > domains_->size()) return Fail(SegmentsBeyondDomains());
  const std::uint32_t segment_size = size / segments;
  if (domain_size < segment_size) return Fail(SegmentBeyondDomain());
  // Only a single segment may fill part of a domain: 4 QCUs in one segment pass, 8 in two segments
  // of 4 do not.
  if (segments != 1 && segment_size != domain_size) {
    return Fail(Error("each partition segment must occupy complete qculink domain"));
  }
  if (segment_size <= kLargestDncSegment) return QcuLinkDomainRouting::DNC;
  // The shared topology is TORUS only when every domain is a torus, so mixed domains fall through
  // to SWNC.
  if (GetQcuLinkDomainsTopology() == QcuLinkDomainTopology::TORUS && segment_size == domain_size) {
    return QcuLinkDomainRouting::RINGSWNC;
  }
  return QcuLinkDomainRouting::SWNC;
}

Result<GatewayRouting> Cluster::GetDefaultGwRouting(std::uint32_t size) const {
  if (size == 0) return Fail(Error("partition size is needed to assign default gw routing"));
  switch (topology_) {
    case GatewayLinkDomainTopology::LOOPED:
      // On two domains of 16, size 32 gets GWRING and size 16 gets DGWR.
      return size == static_cast<std::uint32_t>(GetSize()) ? GatewayRouting::GWRING : GatewayRouting::DGWR;
    case GatewayLinkDomainTopology::SWITCHED:
      return GatewayRouting::SWRING;
    default:
      return GatewayRouting::DGWR;
  }
}

}  // namespace qavo::fabric
