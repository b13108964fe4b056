/*
 * Checks the default routings and the translation of requested ones on clusters built from small
 * shapes. The QCU-link tests run through the size, segment and topology rules and then each
 * refusal, and the gateway test does the same for the cluster topologies. The last test covers
 * values that a request names itself, known and unknown. Refusals are compared by their whole
 * text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fabric/cluster/cluster.h"
#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;

// Domains of 16 QCUs (four machines), or of 64 (sixteen machines).
ClusterShape Domains(int count, int qcus, yorngrpc::QcuLinkDomainTopologyType topology = yorngrpc::QCULD_TT_MESH) {
  // A machine counts as four QCUs, so `qcus` should be a multiple of 4: 16 gives four agents per
  // domain. The gateway topology keeps the shape's default, which the gateway test relies on being
  // looped.
  return {.domains = count, .agents_per_domain = qcus / 4, .domain_topology = topology};
}

template <typename T>
void ExpectRefused(const Result<T>& result, const char* text) {
  // The assertion leaves only this helper, before error() is read from a success; the calling test
  // goes on.
  ASSERT_FALSE(result) << text;
  EXPECT_EQ(result.error().message(), text);
}

TEST(DefaultQcuLinkRoutingTest, ChoosesBySegmentSizeAndDomains) {
  struct Case {
    const char* name;
    ClusterShape shape;
    std::uint32_t size;
    std::uint32_t segments;
    QcuLinkDomainRouting want;
  };
  // Segments 0 leaves the count to be derived: 32 QCUs on domains of 16 make two segments of 16,
  // which is still DNC. Above 16 the topology decides, so a whole torus of 64 gets RINGSWNC and a
  // whole mesh SWNC. Half a torus, 32 of 64, is no whole domain and gets SWNC too.
  const Case cases[] = {
      {"one domain of 16", Domains(1, 16), 16, 0, QcuLinkDomainRouting::DNC},
      {"part of a domain", Domains(2, 16), 4, 0, QcuLinkDomainRouting::DNC},
      {"two whole domains of 16", Domains(2, 16), 32, 0, QcuLinkDomainRouting::DNC},
      {"whole torus of 64", Domains(1, 64, yorngrpc::QCULD_TT_TORUS), 64, 0, QcuLinkDomainRouting::RINGSWNC},
      {"whole mesh of 64", Domains(1, 64), 64, 0, QcuLinkDomainRouting::SWNC},
      {"half a torus of 64", Domains(1, 64, yorngrpc::QCULD_TT_TORUS), 32, 1, QcuLinkDomainRouting::SWNC},
      {"two whole tori of 64", Domains(2, 64, yorngrpc::QCULD_TT_TORUS), 128, 2, QcuLinkDomainRouting::RINGSWNC},
  };
  for (const Case& c : cases) {
    const Cluster cluster = MakeCluster(c.shape).model;
    EXPECT_EQ(cluster.GetDefaultQcuLinkRouting(c.size, c.segments), c.want) << c.name;
    // A request without routing asks for the same.
    EXPECT_EQ(cluster.GetQculinkRoutingType(yorngrpc::QRT_UNDEFINED, c.size, c.segments), c.want) << c.name;
  }
}

TEST(DefaultQcuLinkRoutingTest, Refusals) {
  // Holds a built cluster rather than a shape, because the last two cases construct theirs
  // directly.
  struct Case {
    Cluster cluster;
    std::uint32_t size;
    std::uint32_t segments;
    const char* text;
  };
  // A domain without QCUs, to reach the check that comes before the division by the domain size.
  const QcuLinkDomain empty_domain{QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2};
  // The cases hit different checks. Size 8 in 2 segments gives 4 per segment, not a whole 16; 3
  // segments exceed 2 domains; size 32 on one domain of 16 derives 2 segments, one too many; size
  // 32 in 1 segment is larger than a domain.
  const Case cases[] = {
      {MakeCluster(Domains(2, 16)).model, 0, 0, "partition size is needed to assign default qculink routing"},
      {MakeCluster(Domains(2, 16)).model, 8, 2, "each partition segment must occupy complete qculink domain"},
      {MakeCluster(Domains(2, 16)).model, 48, 3,
       "qculink segments cannot be more than the qculink domains in the cluster"},
      {MakeCluster(Domains(1, 16)).model, 32, 0,
       "qculink segments cannot be more than the qculink domains in the cluster"},
      {MakeCluster(Domains(2, 16)).model, 32, 1, "qculink segment size cannot be more than the qculink domain size"},
      {Cluster(GatewayLinkDomainTopology::LOOPED, {}), 4, 0,
       "qculink segments cannot be more than the qculink domains in the cluster"},
      {Cluster(GatewayLinkDomainTopology::LOOPED, {empty_domain}), 4, 0,
       "qculink segment size cannot be more than the qculink domain size"},
  };
  for (const Case& c : cases) ExpectRefused(c.cluster.GetDefaultQcuLinkRouting(c.size, c.segments), c.text);
}

TEST(DefaultGatewayRoutingTest, ChoosesByTopologyAndSize) {
  const Cluster looped = MakeCluster(Domains(2, 16)).model;
  // Two domains of four agents, as in the looped cluster, so only the gateway topology differs.
  const Cluster switched =
      MakeCluster({.domains = 2, .agents_per_domain = 4, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  EXPECT_EQ(looped.GetDefaultGwRouting(32), GatewayRouting::GWRING);
  EXPECT_EQ(looped.GetDefaultGwRouting(16), GatewayRouting::DGWR);
  EXPECT_EQ(switched.GetDefaultGwRouting(32), GatewayRouting::SWRING);
  // On a switched cluster the size plays no part once it is not zero.
  EXPECT_EQ(switched.GetDefaultGwRouting(1), GatewayRouting::SWRING);
  // No domains are needed here, since a line topology gets DGWR without a look at the cluster's
  // size.
  EXPECT_EQ(Cluster(GatewayLinkDomainTopology::LINE, {}).GetDefaultGwRouting(4), GatewayRouting::DGWR);
  EXPECT_EQ(looped.GetGwRoutingType(yorngrpc::GRT_UNDEFINED, 32), GatewayRouting::GWRING);
  ExpectRefused(looped.GetDefaultGwRouting(0), "partition size is needed to assign default gw routing");
  ExpectRefused(looped.GetGwRoutingType(yorngrpc::GRT_UNDEFINED, 0),
                "partition size is needed to assign default gw routing");
}

TEST(RequestRoutingTest, DefinedValuesMapAndUnknownOnesAreNotSupported) {
  const Cluster cluster = MakeCluster(Domains(2, 16)).model;
  // Size 0 would be refused by the default choice, so success here shows that a defined value
  // never reaches it.
  EXPECT_EQ(cluster.GetQculinkRoutingType(yorngrpc::QRT_DNC, 0, 0), QcuLinkDomainRouting::DNC);
  EXPECT_EQ(cluster.GetQculinkRoutingType(yorngrpc::QRT_SWNC, 0, 0), QcuLinkDomainRouting::SWNC);
  EXPECT_EQ(cluster.GetQculinkRoutingType(yorngrpc::QRT_BTNC, 0, 0), QcuLinkDomainRouting::BTNC);
  EXPECT_EQ(cluster.GetQculinkRoutingType(yorngrpc::QRT_RINGSWNC, 0, 0), QcuLinkDomainRouting::RINGSWNC);
  EXPECT_EQ(cluster.GetGwRoutingType(yorngrpc::GRT_DEFAULT, 0), GatewayRouting::DGWR);
  EXPECT_EQ(cluster.GetGwRoutingType(yorngrpc::GRT_RING, 0), GatewayRouting::GWRING);
  EXPECT_EQ(cluster.GetGwRoutingType(yorngrpc::GRT_SWRING, 0), GatewayRouting::SWRING);

  // The cast makes a value without a name, which the message shows as its number. The QCU-link
  // text puts it in quotes and the gateway text does not; both forms are fixed here.
  const Result<QcuLinkDomainRouting> routing =
      cluster.GetQculinkRoutingType(static_cast<yorngrpc::QcuLinkRoutingType>(9), 16, 0);
  ExpectRefused(routing, "qculink routing type \"9\" is not supported");
  EXPECT_TRUE(Is(routing.error(), ErrNotSupported));
  const Result<GatewayRouting> gw_routing = cluster.GetGwRoutingType(static_cast<yorngrpc::GatewayRoutingType>(7), 16);
  ExpectRefused(gw_routing, "gateway routing type 7 is not supported");
  EXPECT_TRUE(Is(gw_routing.error(), ErrNotSupported));
  // The default choice's errors carry no kind.
  const Error default_error = cluster.GetQculinkRoutingType(yorngrpc::QRT_UNDEFINED, 0, 0).error();
  EXPECT_EQ(default_error.kind(), nullptr);
  EXPECT_EQ(default_error.cause(), nullptr);
}

}  // namespace
}  // namespace qavo::fabric
