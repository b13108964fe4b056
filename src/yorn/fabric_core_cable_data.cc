// The cable data of every agent, read from one JSON port request each.

#include "yorn/fabric_core.h"

#include <utility>

#include "fabric/cabling/link_tables.h"
#include "yorn.pb.h"

namespace qavo {

CableDataResult FabricCore::GetPortStatusJSONParsed(const Context& ctx) {
  return ReadEveryAgentsCableData(ctx, /*tolerant=*/false);
}

CableDataResult FabricCore::GetPortStatusJSONParsedNoFail(const Context& ctx) {
  return ReadEveryAgentsCableData(ctx, /*tolerant=*/true);
}

// Take agents A, B and C where B's data does not parse. The strict form returns A's records with
// B's error and never looks at C; the tolerant form returns all three, with placeholders for B.
CableDataResult FabricCore::ReadEveryAgentsCableData(const Context& ctx, bool tolerant) {
  yorngrpc::PortStatusRequest request;
  request.set_request_type(yorngrpc::PORTS_BY_JSON);
  GroupedAgentReplies<yorngrpc::PortStatusReply> replies = GetPortStatus(ctx, request);
  CableDataResult result;
  // A failure of the request as a whole is an error in the tolerant form too, and the table stays
  // empty.
  if (replies.error) {
    result.error = std::move(replies.error);
    return result;
  }
  for (std::size_t i = 0; i < replies.ids.size(); ++i) {
    // `ids` and `replies` run in parallel. A missing reply, a reply without ports and unparsable
    // data are all treated alike; otherwise the first port entry carries the agent's data.
    const std::optional<yorngrpc::PortStatusReply>& reply = replies.replies[i];
    Result<std::vector<fabric::OsfpPortCableDataJSON>> records =
        reply && !reply->ports().empty() ? fabric::ParseCableData(reply->ports(0).cable_data())
                                         : Fail(Error("failed to parse cable length response"));
    if (records) {
      result.table.insert_or_assign(replies.ids[i], std::move(*records));
    } else if (tolerant) {
      // The agent shows as ten cages that failed.
      fabric::OsfpPortCableDataJSON placeholder;
      placeholder.error = Error("failed to parse bmc gjfp response");
      result.table.insert_or_assign(replies.ids[i],
                                    std::vector<fabric::OsfpPortCableDataJSON>(fabric::kOsfpPortCount, placeholder));
    } else {
      // The table keeps the agents read before this one, so callers must check the error before
      // they take it as complete.
      result.error = records.error();
      return result;
    }
  }
  return result;
}

}  // namespace qavo
