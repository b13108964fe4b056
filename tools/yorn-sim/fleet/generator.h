// Makes the fleet files of common clusters, so that tests, benchmarks and the
// demo need no hand-written ones: `domains` QCU-link domains of
// `machines_per_domain` machines each, cabled the way the controller expects
// a cluster to be cabled.
//
// Machine k of domain d is named "d<d>-m<k>". Inside a domain machine k's
// upper QCU-link cages (5 to 8) are cabled to the lower cages (1 to 4) of
// machine k + 1 and its sync ports N0 and N1 to S0 and S1 of machine k + 1;
// a torus closes both chains from the last machine back to the first (a
// domain of one machine is then cabled to itself). Machine k of domain d has
// its gateway cage 9 cabled to cage 10 and its sync ports E0 and E1 to W0 and
// W1 of machine k of domain d + 1; a looped gateway topology closes the
// gateway chain from the last domain to the first. A switched gateway
// topology plugs both gateway cages of every machine into the gateway switch
// instead.
//
// Thread-safety: pure function.
#pragma once

#include <string>

#include "yorn-sim/fleet/fleet_spec.h"

namespace qavo::yornsim {

enum class DomainTopology { kMesh, kTorus };
enum class GatewayTopology { kLooped, kSwitched };

struct GeneratorOptions {
  int domains = 1;
  int machines_per_domain = 1;
  int platform = yorngrpc::PT_QCUM_P2;
  DomainTopology topology = DomainTopology::kMesh;
  GatewayTopology gateway_topology = GatewayTopology::kLooped;
  // The agent version every machine reports; empty for this build's version.
  std::string version;
};

FleetSpec GenerateFleet(const GeneratorOptions& options);

}  // namespace qavo::yornsim
