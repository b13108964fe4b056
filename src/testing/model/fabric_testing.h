// Test fixtures of the fabric model: stored clusters of uniform machines,
// the agents' replies for them and the converted model, and a compact text
// of candidate mappings for golden lists.
//
// Machines are named a0, a1, ... in cluster order; each has `qcus_per_agent`
// QCUs with hardware ids 0.. and domain d holds machines
// d*agents_per_domain .. in order, their QCUs at consecutive positions.
//
// Thread-safety: free functions that build new values; no shared state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common.pb.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/convert_cluster.h"
#include "fabric/partition/partition.h"
#include "fabric/tuning/link_tuning.h"
#include "qavoadmin.pb.h"

namespace qavo::fabric_testing {

using fabric::AgentInfos;
using fabric::Cluster;
using fabric::ConvertToYornCluster;
using fabric::LinkTuningTable;
using fabric::Partition;
using fabric::QcuLinkSegment;
using fabric::QcuLinkSegmentQcuLink;

struct ClusterShape {
  int domains = 1;
  int agents_per_domain = 1;
  int qcus_per_agent = 4;
  yorngrpc::QcuLinkDomainTopologyType domain_topology = yorngrpc::QCULD_TT_MESH;
  yorngrpc::GatewayLinkDomainTopologyType topology = yorngrpc::GWLD_TT_LOOPED;
  yorngrpc::Platform platform = yorngrpc::PT_QCUM_P2;
};

inline std::string AgentName(int index) { return fmt::format("a{}", index); }

// The stored cluster "c1" of `shape`.
inline yorngrpc::Cluster StoredCluster(const ClusterShape& shape) {
  yorngrpc::Cluster cluster;
  cluster.set_id("c1");
  yorngrpc::ClusterSpec& spec = *cluster.mutable_spec();
  spec.set_topology(shape.topology);
  spec.set_platform(shape.platform);
  int agent = 0;
  for (int d = 0; d < shape.domains; ++d) {
    yorngrpc::QcuLinkDomainSpec& domain = *spec.add_qcu_link_domains();
    domain.set_topology(shape.domain_topology);
    int position = 0;
    for (int a = 0; a < shape.agents_per_domain; ++a, ++agent) {
      for (int hw = 0; hw < shape.qcus_per_agent; ++hw) {
        yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
        qcu.set_agent_id(AgentName(agent));
        qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw));
        qcu.set_topology_id(static_cast<std::uint32_t>(position++));
        qcu.set_qculink_domain_id(static_cast<std::uint32_t>(d));
      }
    }
  }
  return cluster;
}

// A reply of `platform` for every agent of `cluster`; qcum-p2.2 machines
// report the power profile they must.
inline AgentInfos InfosFor(const yorngrpc::Cluster& cluster, yorngrpc::Platform platform) {
  AgentInfos infos;
  for (const yorngrpc::QcuLinkDomainSpec& domain : cluster.spec().qcu_link_domains()) {
    for (const yorngrpc::QcuLinkDomainQcu& qcu : domain.qcus()) {
      auto reply = std::make_shared<yorngrpc::InfoReply>();
      reply->set_platform(platform);
      if (platform == yorngrpc::PT_QCUM_P2W) (*reply->mutable_platform_attributes())["power_profile"] = "turbo";
      infos[AgentID(qcu.agent_id())] = std::move(reply);
    }
  }
  return infos;
}

struct ClusterFixture {
  yorngrpc::Cluster stored;
  AgentInfos infos;
  Cluster model;
};

inline ClusterFixture MakeCluster(const ClusterShape& shape) {
  yorngrpc::Cluster stored = StoredCluster(shape);
  AgentInfos infos = InfosFor(stored, shape.platform);
  Result<Cluster> model = ConvertToYornCluster(stored, infos);
  if (!model) ADD_FAILURE() << "cluster fixture: " << model.error().message();
  return {std::move(stored), std::move(infos), std::move(*model)};
}

// "[4-7]" for consecutive positions 4..7, "[2]" for one, "[0 2]" otherwise.
inline std::string PositionsText(const std::vector<int>& positions) {
  if (positions.size() == 1) return fmt::format("[{}]", positions.front());
  for (std::size_t i = 1; i < positions.size(); ++i) {
    if (positions[i] != positions[i - 1] + 1) return fmt::format("[{}]", fmt::join(positions, " "));
  }
  return positions.empty() ? "[]" : fmt::format("[{}-{}]", positions.front(), positions.back());
}

// "d0[4-7]" for positions 4..7 of domain 0, segments joined by " + "; a
// candidate as its mapping.
template <typename Mapping>
std::string MappingText(const Mapping& mapping) {
  std::vector<std::string> segments;
  if constexpr (requires { mapping.Mapping(); }) {
    return MappingText(mapping.Mapping());
  } else if constexpr (requires { mapping.qcu_link_mapping_segments; }) {
    for (const auto& segment : mapping.qcu_link_mapping_segments) {
      segments.push_back(fmt::format("d{}{}", segment.qcu_link_domain, PositionsText(segment.qcus)));
    }
  } else {
    for (const auto& segment : mapping.segments) {
      segments.push_back(fmt::format("d{}{}", segment.qcu_link_domain, PositionsText(segment.qcus)));
    }
  }
  return fmt::format("{}", fmt::join(segments, " + "));
}

template <typename Mapping>
std::vector<std::string> MappingTexts(const std::vector<Mapping>& mappings) {
  std::vector<std::string> texts;
  for (const Mapping& mapping : mappings) texts.push_back(MappingText(mapping));
  return texts;
}

// A DNC segment with one KXD and one replica over the machines `agents`,
// each with QCUs 0..qcus_per_agent-1, of `platform`.
inline QcuLinkSegment SegmentOf(const std::vector<std::string>& agents, int qcus_per_agent = 4,
                                Platform platform = Platform::QCUMP2) {
  QcuLinkSegment segment;
  segment.num_kxds = 1;
  segment.num_replicas = 1;
  segment.platform = platform;
  for (const std::string& name : agents) {
    const AgentDetails agent = AgentDetails::New(AgentID(name), platform, {}, "").details;
    for (int hw = 0; hw < qcus_per_agent; ++hw) segment.qcus.emplace_back(agent, hw, 0);
  }
  return segment;
}

// The partition of `segments` with one KXD and one replica per segment.
inline Partition PartitionOf(std::vector<QcuLinkSegment> segments,
                             fabric::GatewayRouting routing = fabric::GatewayRouting::DGWR) {
  Partition partition;
  partition.num_kxds = static_cast<std::uint32_t>(segments.size());
  partition.num_replicas = partition.num_kxds;
  partition.qcu_link_segments = std::move(segments);
  partition.gateway_routing = routing;
  return partition;
}

// A tuning source with a fixed table: link `link` of position p gets the
// one setting {"txeq.main", "p/link"}. It can leave one entry out or fail,
// and counts its calls.
class FixedLinkTuning final : public fabric::LinkTuning {
 public:
  Result<LinkTuningTable> GetTuningParams(Platform platform, std::uint32_t num_qcus,
                                          const std::vector<AgentDetails>& agents) override {
    ++calls;
    last_platform = platform;
    last_agents = agents.size();
    if (error) return Fail(*error);
    LinkTuningTable table;
    for (std::uint32_t p = 0; p < num_qcus; ++p) {
      for (std::string_view link : fabric::kQcuLinkIds) {
        QcuLinkSegmentQcuLink key{p, std::string(link)};
        if (key == missing) continue;
        yorngrpc::QcuLinkTuning tuning;
        tuning.set_parameter("txeq.main");
        tuning.set_value(fmt::format("{}/{}", p, link));
        table[key].push_back(tuning);
      }
    }
    return table;
  }

  std::optional<Error> error;
  std::optional<QcuLinkSegmentQcuLink> missing;
  int calls = 0;
  Platform last_platform = Platform::UNSUPPORTED;
  std::size_t last_agents = 0;
};

// The lists one after the other.
inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace qavo::fabric_testing
