/*
 * Pairs each end of a link with the status stored under its hash, then derives readiness, report
 * texts and a metric label from that pair. NewQcuLinkResult does the lookup once, so a result does
 * not follow later changes to the map. The accepted speed is the exception: it is read again on
 * every readiness check.
 */
#include "fabric/links/qcu_link_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace qavo::fabric {
namespace {

using LinkSpeed = yorngrpc::QCUStatus::QCULinkSpeed;

constexpr std::array<std::pair<std::string_view, LinkSpeed>, 4> kSpeedNames = {{
    {"gen1", yorngrpc::QCUStatus::LINK_SPEED_GEN1},
    {"gen2", yorngrpc::QCUStatus::LINK_SPEED_GEN2},
    {"gen3", yorngrpc::QCUStatus::LINK_SPEED_GEN3},
    {"gen4", yorngrpc::QCUStatus::LINK_SPEED_GEN4},
}};

constexpr std::uint32_t kFullLanes = 8;

QcuPortResult PortResult(const PortLinkStatuses& statuses, const QcuLinkPort& port) {
  const auto status = statuses.find(port.Hash());
  // A missing key is not an error here: the default status has speed LINK_SPEED_DOWN, so the port
  // is simply not ready.
  return {port, status == statuses.end() ? yorngrpc::QCUStatus::QCULinkStatus() : status->second};
}

std::string PortLabel(const QcuLinkPort& port) {
  return fmt::format("{}:{}:{}", port.AgentID(), port.qcu_hw_id, port.link_id);
}

}  // namespace

LinkSpeed GetAcceptedLinkSpeed() {
  const char* value = std::getenv("OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG");
  if (value == nullptr) return yorngrpc::QCUStatus::LINK_SPEED_GEN4;
  std::string lower(value);
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, speed] : kSpeedNames) {
    if (name == lower) return speed;
  }
  return yorngrpc::QCUStatus::LINK_SPEED_GEN4;
}

bool QcuPortResult::Ready() const {
  // The comparison relies on the speed values rising with the generation. The upper bound keeps
  // out unknown values: a reported 5 would otherwise pass as faster than GEN4.
  return status.lanes() == kFullLanes && status.speed() >= GetAcceptedLinkSpeed() &&
         status.speed() <= yorngrpc::QCUStatus::LINK_SPEED_GEN4;
}

bool QcuPortResult::IsState(yorngrpc::QCUStatus::QCULinkState state) const { return status.state() == state; }

std::string QcuPortResult::DescribeStatus() const {
  // The order decides the text: a disabled port reads "disabled" even when it still reports GEN4
  // and 8 lanes.
  if (status.state() == yorngrpc::QCUStatus::LINK_STATE_DISABLED) return "disabled";
  if (status.speed() == yorngrpc::QCUStatus::LINK_SPEED_DOWN) return "down";
  // The speed's numeric value doubles as its generation number, so GEN3 on 4 lanes in training
  // gives "pending g3x4".
  return fmt::format("{} g{}x{}", status.state() == yorngrpc::QCUStatus::LINK_STATE_READY ? "ready" : "pending",
                     static_cast<int>(status.speed()), status.lanes());
}

std::string QcuPortResult::String() const {
  const Result<bool> external = port.IsExternal();
  if (!external)
    return fmt::format("[{}:{}]:{} [{}]", port.AgentID(), port.qcu_hw_id, port.link_id, external.error().message());
  if (*external) {
    const QcuLinkChassisPorts& chassis = GetQcuLinkPortToChassisEnumeration(port.Platform());
    // IsExternal has already found this row and link in the same table, so at() does not throw and
    // the 0 below is only a fallback.
    const auto& links = chassis.at(port.qcu_hw_id);
    const auto number = links.find(port.link_id);
    return fmt::format("#{}:{} [{}]", port.AgentID(), number == links.end() ? 0 : number->second, DescribeStatus());
  }
  return fmt::format("[{}:{}]:{} [{}]", port.AgentID(), port.qcu_hw_id, port.link_id, DescribeStatus());
}

bool QcuLinkResult::Ready() const { return x.Ready() && y.Ready(); }

bool QcuLinkResult::IsState(yorngrpc::QCUStatus::QCULinkState state) const {
  return x.IsState(state) && y.IsState(state);
}

std::string QcuLinkResult::String() const { return fmt::format("{} -- {}", x.String(), y.String()); }

std::string QcuLinkResult::Label() const {
  // The sort compares whole texts, not numbers, so "a10:..." comes before "a9:...". Any fixed
  // order will do, as it only has to be the same when X and Y are swapped.
  std::array<std::string, 2> ends = {PortLabel(x.port), PortLabel(y.port)};
  std::ranges::sort(ends);
  return fmt::format("{} - {}", ends[0], ends[1]);
}

QcuLinkResult NewQcuLinkResult(const PortLinkStatuses& statuses, const QcuLinkConnection& link) {
  return {PortResult(statuses, link.x), PortResult(statuses, link.y)};
}

}  // namespace qavo::fabric
