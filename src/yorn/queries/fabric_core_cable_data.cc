// The cable data of every agent, read from one JSON port request each.

#include "yorn/fabric_core.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/async/parallel_map.h"
#include "fabric/cabling/link_tables.h"
#include "yorn.pb.h"

namespace qavo {

CableDataResult FabricCore::GetPortStatusJSONParsed(const Context& ctx) {
  return ReadEveryAgentsCableData(ctx, /*tolerant=*/false);
}

CableDataResult FabricCore::GetPortStatusJSONParsedNoFail(const Context& ctx) {
  return ReadEveryAgentsCableData(ctx, /*tolerant=*/true);
}

CableDataResult FabricCore::ReadEveryAgentsCableData(const Context& ctx, bool tolerant) {
  yorngrpc::PortStatusRequest request;
  request.set_request_type(yorngrpc::PORTS_BY_JSON);
  GroupedAgentReplies<yorngrpc::PortStatusReply> replies = GetPortStatus(ctx, request);
  CableDataResult result;
  if (replies.error) {
    result.error = std::move(replies.error);
    return result;
  }
  // Each document takes a while to read at scale, so they are read side by
  // side; the outcomes are then taken in the agents' order.
  std::vector<Result<std::vector<fabric::OsfpPortCableDataJSON>>> parsed = ParallelMap(
      ctx, replies.replies,
      [](const Context&,
         const std::optional<yorngrpc::PortStatusReply>& reply) -> Result<std::vector<fabric::OsfpPortCableDataJSON>> {
        if (!reply || reply->ports().empty()) return Fail(Error("failed to parse cable length response"));
        return fabric::ParseCableData(reply->ports(0).cable_data());
      },
      executor_);
  for (std::size_t i = 0; i < replies.ids.size(); ++i) {
    Result<std::vector<fabric::OsfpPortCableDataJSON>>& records = parsed[i];
    if (records) {
      result.table.insert_or_assign(replies.ids[i], std::move(*records));
    } else if (tolerant) {
      // The agent shows as ten cages that failed.
      fabric::OsfpPortCableDataJSON placeholder;
      placeholder.error = Error("failed to parse bmc gjfp response");
      result.table.insert_or_assign(replies.ids[i],
                                    std::vector<fabric::OsfpPortCableDataJSON>(fabric::kOsfpPortCount, placeholder));
    } else {
      result.error = records.error();
      return result;
    }
  }
  return result;
}

}  // namespace qavo
