/*
 * Turns a partition's definition and its agents' answers into one configuration message: the
 * devices of the segments form a single flat list, which is cut into one run per KXD. The
 * asynchronous entry asks two questions and parks both answers in a shared, reference-counted
 * state; whichever answer arrives last runs the transformation and hands over the result. The
 * transformation keeps a fixed order: it refuses a partition without segments, fills empty
 * addresses, checks the counts, and only then divides and indexes by them. Errors travel as return
 * values, and the first one ends the build.
 */
#include "controller/records/partition_config.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/started_map.h"
#include "common.pb.h"
#include "fabric/cluster/routing.h"
#include "fabric/partition/qcu_link_segment.h"
#include "fabric/sync/config_type.h"

namespace qavo {
namespace {

constexpr std::string_view kFakeAgentAddress = "127.0.0.1";

// The "QCU version" number of a platform: 2^32 - 1 for one without QCUs of
// a known architecture.
std::uint32_t QcuVersion(Platform platform) {
  switch (platform) {
    case Platform::QCUMP1:
      return 1;
    case Platform::QCUMP2:
    case Platform::QCUMP2W:
      return 2;
    default:
      // An unknown platform does not stop the build; the number is printed as it stands, giving
      // the attribute value "qcu4294967295".
      return 0xFFFFFFFFu;
  }
}

Error NoInfoForAgent(const AgentID& agent) { return Error(fmt::format("no info for agent: {}", agent.String())); }

// The agent's self-description, or the error that it has none.
Result<const yorngrpc::InfoReply*> InfoOf(const AgentDetailTable& details, const AgentID& agent) {
  const auto detail = details.find(agent);
  // A missing table entry and an entry without a reply give the same error. On success the pointer
  // is non-null, so callers dereference it without a test.
  if (detail == details.end() || detail->second.AgentInfo() == nullptr) return Fail(NoInfoForAgent(agent));
  return detail->second.AgentInfo();
}

// Gives every agent without an RDMA NIC address the loopback address when
// it runs in fake discovery mode, and refuses it otherwise.
Result<void> FillMissingAddresses(const AgentDetailTable& details, RnicAddresses& rnics) {
  // Walks the address table, not the partition, so an agent with no entry at all is not noticed
  // here; DeviceOf refuses it later. The binding is by reference because the address is written
  // back into the caller's table.
  for (auto& [agent, address] : rnics) {
    if (!address.empty()) continue;
    const Result<const yorngrpc::InfoReply*> info = InfoOf(details, agent);
    if (!info) return Fail(info.error());
    if ((*info)->discovery_mode() != yorngrpc::DM_FAKE) {
      return Fail(Error(fmt::format("rdma nic not configured: {}", agent.String())));
    }
    address = kFakeAgentAddress;
  }
  return {};
}

// The layout of the device table: S segments of Q QCUs each, Q / K QCUs per
// KXD. Refuses every partition that the table cannot hold.
struct DeviceLayout {
  std::size_t segments = 0;
  std::size_t qcus_per_segment = 0;
  std::size_t qcus_per_kxd = 0;
};

Result<DeviceLayout> LayoutOf(const fabric::Partition& partition) {
  const std::vector<fabric::QcuLinkSegment>& segments = partition.qcu_link_segments;
  // front() needs at least one segment; NewPartitionConfig refuses an empty list before it calls
  // this.
  DeviceLayout layout{segments.size(), segments.front().qcus.size(), 0};
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].qcus.size() != layout.qcus_per_segment) {
      return Fail(Error(fmt::format("qculink segment {} has {} qcus, qculink segment 0 has {}", i,
                                    segments[i].qcus.size(), layout.qcus_per_segment)));
    }
  }
  const std::uint32_t kxds_per_segment = segments.front().num_kxds;
  // With at least one KXD and no more KXDs than QCUs, the quotient below is at least 1, so the
  // later modulo by qcus_per_kxd cannot divide by zero. A segment without QCUs is refused here
  // too, because any KXD count is then either 0 or too large.
  if (kxds_per_segment == 0 || kxds_per_segment > layout.qcus_per_segment) {
    return Fail(Error(
        fmt::format("a qculink segment of {} qcus cannot hold {} kxds", layout.qcus_per_segment, kxds_per_segment)));
  }
  // The division rounds down: 8 QCUs give 4 per KXD with 2 KXDs, and 2 per KXD with 3.
  layout.qcus_per_kxd = layout.qcus_per_segment / kxds_per_segment;
  const std::size_t all_qcus = layout.segments * layout.qcus_per_segment;
  // Keeps every KXD's run of devices inside the flat list. With two segments of 8 QCUs and 4 QCUs
  // per KXD, 4 KXDs need 16 and pass, while 5 need 20 and are refused.
  if (partition.num_kxds * layout.qcus_per_kxd > all_qcus) {
    return Fail(Error(fmt::format("{} kxds of {} qcus do not fit into the {} qcus of the partition", partition.num_kxds,
                                  layout.qcus_per_kxd, all_qcus)));
  }
  return layout;
}

// Joins what the agent reports about the QCU, the agent's address and the QCU's place in the
// layout. All lookups come before the message is filled, so a failure returns the lookup's own
// error and no half-filled device.
Result<yorngrpc::QcuofDevice> DeviceOf(const fabric::QcuID& qcu, const AgentDetailTable& details,
                                       const RnicAddresses& rnics, std::size_t segment_id, std::size_t routing_id) {
  const AgentID agent = qcu.AgentID();
  const Result<const yorngrpc::InfoReply*> info = InfoOf(details, agent);
  if (!info) return Fail(info.error());
  // at() cannot miss, since InfoOf has just found this agent in the same table.
  const fabric::AgentDetail& detail = details.at(agent);
  const auto hw_id = static_cast<std::uint32_t>(qcu.Qcu());
  const Result<std::uint32_t> zrda_id = detail.GetQcuZrdaID(hw_id);
  if (!zrda_id) return Fail(zrda_id.error());
  const Result<std::uint32_t> arch_id = detail.GetQcuArchID(hw_id);
  if (!arch_id) return Fail(arch_id.error());
  const Result<std::uint32_t> qcu_id = detail.GetQcuQcuIDAttr(hw_id);
  if (!qcu_id) return Fail(qcu_id.error());
  // Not const, unlike the other answers, so that the string can be moved into the message below.
  Result<std::string> chip_id = detail.GetQcuChipID(hw_id);
  if (!chip_id) return Fail(chip_id.error());
  const auto address = rnics.find(agent);
  if (address == rnics.end()) return Fail(Error(fmt::format("no rnic entry for agent: {}", agent.String())));

  const fabric::ServicePorts ports = fabric::QcuLinkSegment::GetServicePorts(hw_id);
  yorngrpc::QcuofDevice device;
  device.set_ip(address->second);
  device.set_server_port(ports.qcuof_server_port);
  device.set_rdma_port(ports.qcuof_rdma_port);
  device.set_device_id(*zrda_id);
  device.set_qculink_segment_id(static_cast<std::uint32_t>(segment_id));
  device.set_routing_id(static_cast<std::uint32_t>(routing_id));
  device.set_qcu_arch_id(*arch_id);
  device.set_qcu_id(*qcu_id);
  device.set_chip_id(std::move(*chip_id));
  device.set_gwsw_version((*info)->gwsw_version());
  device.set_qcum_sw_version((*info)->qcum_sw_version());
  return device;
}

// The two questions of a configuration under way; the answer that comes
// last builds it.
struct PendingConfig {
  PendingConfig(Context questions_ctx, fabric::Partition asked_for, Completion<yorngrpc::PartitionConfig> on_built)
      : questions(std::move(questions_ctx)), partition(std::move(asked_for)), done(std::move(on_built)) {}

  // Called by each question's completion once it has stored its answer. The
  // first failure is the outcome and cancels the other question, whose
  // answer no longer matters.
  template <typename Answer>
  void Answered(const Result<Answer>& answer) {
    // Record comes before Cancel because cancelling can make the other question fail as well, and
    // that later error must not become the outcome. Both come before the countdown, so whoever
    // runs Build sees the failure.
    if (!answer) {
      first_failure.Record(answer.error());
      questions.Cancel();
    }
    // The last answer sees what the other stored.
    if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Runs on success too; both answers are in by now, so no question is cut short.
    questions.Cancel();
    done(Build());
  }

  Result<yorngrpc::PartitionConfig> Build() {
    // The failure check must come first: only without a failure do both optionals hold a value
    // that the double dereference below may reach.
    if (std::optional<Error> failure = first_failure.Get()) return Fail(*std::move(failure));
    return NewPartitionConfig(**details, **rnics, partition);
  }

  // The parent of both questions' calls.
  const Context questions;
  // A copy, because the build runs when the last answer arrives, which may be after the caller's
  // partition is gone.
  const fabric::Partition partition;
  const Completion<yorngrpc::PartitionConfig> done;
  // Each written once, by its question's completion.
  std::optional<Result<AgentDetailTable>> details;
  // Not only read: the build writes loopback addresses into this table. By then no other
  // completion touches it.
  std::optional<Result<RnicAddresses>> rnics;
  // Starts at two before either question is asked, so an answer that arrives while the other
  // question is still unasked only brings it to one and cannot trigger the build.
  std::atomic<int> left{2};
  FirstFailure first_failure;
};

}  // namespace

Result<std::string> GetAPIRoutingTypeStr(fabric::QcuLinkDomainRouting routing) {
  // The conversion serves only as a validity check; its value is dropped and the text comes from
  // String.
  if (const auto known = fabric::ToProtoType(routing); !known) return Fail(known.error());
  return std::string(fabric::String(routing));
}

Result<std::map<std::string, std::string>> GetAttributes(std::optional<int> segment_id, std::optional<int> kxd_id,
                                                         const fabric::Partition& partition) {
  // Routing, reconfigurability and platform are read from the first segment alone and stand for
  // the whole partition. The segment list must not be empty.
  const fabric::QcuLinkSegment& first = partition.qcu_link_segments.front();
  Result<std::string> routing = GetAPIRoutingTypeStr(first.routing);
  if (!routing) return Fail(routing.error());
  std::map<std::string, std::string> attributes;
  attributes["Routing Type"] = std::move(*routing);
  // The key is left out rather than set to "false", so an entry without a KXD id has four
  // attributes, or five when reconfigurable.
  if (first.reconfigurable) attributes["Fabric Reconfigurable"] = "true";
  attributes["QCU version"] = fmt::format("qcu{}", QcuVersion(first.platform));
  attributes["Num Replicas"] = fmt::format("{}", partition.num_replicas);
  attributes["Sync Type"] = std::string(fabric::UserFriendlyString(partition.sync_type));
  if (kxd_id) {
    attributes["Num KXDs"] = fmt::format("{}", partition.num_kxds);
    attributes["KXD Id"] = fmt::format("{}", *kxd_id);
    attributes["Num QCU Link Segments"] = fmt::format("{}", partition.qcu_link_segments.size());
    attributes["Gateway Routing Type"] = std::string(fabric::String(partition.gateway_routing));
    // The fallback applies to a KXD id given without a segment; NewPartitionConfig passes both or
    // neither.
    attributes["QCU Link Segment ID"] = fmt::format("{}", segment_id.value_or(0));
  }
  return attributes;
}

Result<yorngrpc::PartitionConfig> NewPartitionConfig(const AgentDetailTable& details, RnicAddresses& rnics,
                                                     const fabric::Partition& partition) {
  if (partition.qcu_link_segments.empty()) {
    return Fail(Error(fmt::format("invalid number of qculinksegments for the partition: {}", 0)));
  }
  if (Result<void> filled = FillMissingAddresses(details, rnics); !filled) return Fail(filled.error());
  const Result<DeviceLayout> layout = LayoutOf(partition);
  if (!layout) return Fail(layout.error());

  std::vector<yorngrpc::QcuofDevice> devices;
  devices.reserve(layout->segments * layout->qcus_per_segment);
  // Appends segment by segment, so QCU j of segment i lands at index i * qcus_per_segment + j,
  // which the KXD runs below rely on. The routing id restarts in each KXD: with 4 QCUs per KXD,
  // QCU 5 of a segment gets 1.
  for (std::size_t i = 0; i < layout->segments; ++i) {
    const std::vector<fabric::QcuID>& qcus = partition.qcu_link_segments[i].qcus;
    for (std::size_t j = 0; j < qcus.size(); ++j) {
      Result<yorngrpc::QcuofDevice> device = DeviceOf(qcus[j], details, rnics, i, j % layout->qcus_per_kxd);
      if (!device) return Fail(device.error());
      devices.push_back(std::move(*device));
    }
  }

  const fabric::QcuLinkSegment& first = partition.qcu_link_segments.front();
  // Converted before any KXD entry is built, so an unknown routing is reported with its own
  // message and not as the general attribute error inside add_kxd.
  const Result<yorngrpc::QcuLinkRoutingType> routing = fabric::ToProtoType(first.routing);
  if (!routing) return Fail(routing.error());
  const Result<yorngrpc::GatewayRoutingType> gw_routing = fabric::ToProtoType(partition.gateway_routing);
  if (!gw_routing) return Fail(gw_routing.error());

  yorngrpc::PartitionConfig config;
  // Appends one entry with copies of the devices in [begin, end). With a KXD id, the entry's
  // segment is that of its first device, so the range must not be empty then.
  const auto add_kxd = [&](std::size_t begin, std::size_t end, std::optional<int> kxd_id) -> Result<void> {
    std::optional<int> segment_id;
    if (kxd_id) segment_id = static_cast<int>(devices[begin].qculink_segment_id());
    Result<std::map<std::string, std::string>> attributes = GetAttributes(segment_id, kxd_id, partition);
    if (!attributes) return Fail(Error("could not generate attributes"));
    yorngrpc::PartitionConfig::Kxd& kxd = *config.add_kxd_configs();
    for (std::size_t d = begin; d < end; ++d) *kxd.add_devices() = devices[d];
    kxd.mutable_attributes()->insert(attributes->begin(), attributes->end());
    return {};
  };
  // A single KXD takes all devices whatever its computed share, and passes no id, so its
  // attributes lack the keys that place it among others.
  if (partition.num_kxds == 1) {
    if (Result<void> added = add_kxd(0, devices.size(), std::nullopt); !added) return Fail(added.error());
  } else {
    for (std::uint32_t k = 0; k < partition.num_kxds; ++k) {
      // With 4 QCUs per KXD, KXD 2 covers devices 8 to 11, which is the start of segment 1 when
      // segments have 8 QCUs. With zero KXDs the loop does not run and the configuration has no
      // entries.
      const std::size_t begin = k * layout->qcus_per_kxd;
      Result<void> added = add_kxd(begin, begin + layout->qcus_per_kxd, static_cast<int>(k));
      if (!added) return Fail(added.error());
    }
  }

  config.set_qculink_routing_type(*routing);
  config.set_sync_type(fabric::ToPartitionSpecSyncType(partition.sync_type));
  config.set_reconfigurable(first.reconfigurable);
  config.set_gw_routing_type(*gw_routing);
  config.set_num_qculink_segments(static_cast<std::uint32_t>(layout->segments));
  config.set_qcuof_server_version(partition.qcuof_server_version);
  return config;
}

Result<yorngrpc::PartitionConfig> GetPartitionConfig(const Context& ctx, Yorn& yorn,
                                                     const fabric::Partition& partition) {
  return Await<yorngrpc::PartitionConfig>([&](Completion<yorngrpc::PartitionConfig> done) {
    StartGetPartitionConfig(ctx, yorn, partition, std::move(done));
  });
}

void StartGetPartitionConfig(const Context& ctx, Yorn& yorn, const fabric::Partition& partition,
                             Completion<yorngrpc::PartitionConfig> done) {
  // Both completions share ownership of this state, so it lives until the last of them is gone.
  // The questions get a derived context, so that Answered can cancel them without touching the
  // caller's.
  auto pending = std::make_shared<PendingConfig>(ctx.WithCancel(), partition, std::move(done));
  yorn.StartGetPartitionAgentDetail(pending->questions, partition,
                                    Completion<AgentDetailTable>([pending](Result<AgentDetailTable> details) {
                                      // The answer is stored before Answered counts it, because
                                      // that call may build from it at once.
                                      pending->details.emplace(std::move(details));
                                      pending->Answered(*pending->details);
                                    }));
  yorn.StartGetPartitionRnics(pending->questions, partition,
                              Completion<RnicAddresses>([pending](Result<RnicAddresses> rnics) {
                                pending->rnics.emplace(std::move(rnics));
                                pending->Answered(*pending->rnics);
                              }));
}

}  // namespace qavo
