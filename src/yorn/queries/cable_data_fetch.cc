/*
 * Reads cable data from agents, with a callback form that does the work and a blocking form that
 * awaits it. The fetch for one port finds the port's agent, reads that agent's whole document,
 * picks the matching record and caches it in the port. The cable check fetches both ends this way
 * before it calls Verify.
 */
#include "yorn/queries/cable_data_fetch.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "schema/enum_text.h"
#include "yorn.pb.h"
#include "yorn/calls/start_on_agent.h"

namespace qavo {

Result<std::vector<fabric::OsfpPortCableDataJSON>> GetPortStatusJSONParsedByAgent(const Context& ctx, Agent& agent) {
  return Await<std::vector<fabric::OsfpPortCableDataJSON>>(
      [&](Completion<std::vector<fabric::OsfpPortCableDataJSON>> done) {
        StartCableDataRead(ctx, agent, std::move(done));
      });
}

void StartCableDataRead(const Context& ctx, Agent& agent, Completion<std::vector<fabric::OsfpPortCableDataJSON>> done) {
  yorngrpc::PortStatusRequest request;
  request.set_request_type(yorngrpc::PORTS_BY_JSON);
  agent.AsyncGetPortStatus(ctx, std::move(request), [done = std::move(done)](Result<yorngrpc::PortStatusReply> reply) {
    if (!reply) return done(Fail(reply.error()));
    if (reply->ports().empty()) {
      return done(Fail(Error("failed to parse cable length response")));
    }
    // The whole document travels in the first port entry, so later entries are not looked at.
    done(fabric::ParseCableData(reply->ports(0).cable_data()));
  });
}

Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> FetchEEPROMData(const Context& ctx, const Yorn& yorn,
                                                                             fabric::OsfpPort& port) {
  return Await<std::shared_ptr<const fabric::OsfpPortCableDataJSON>>(
      [&](Completion<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> done) {
        StartEEPROMDataFetch(ctx, yorn, port, std::move(done));
      });
}

void StartEEPROMDataFetch(const Context& ctx, const Yorn& yorn, fabric::OsfpPort& port,
                          Completion<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> done) {
  using Data = std::shared_ptr<const fabric::OsfpPortCableDataJSON>;
  // The callbacks hold references, so ctx must last until the read is started and port until the
  // outcome is delivered.
  StartOnAgent<Data>(yorn, port.agent_id, std::move(done), [&ctx, &port](Agent& agent, Completion<Data> found) {
    StartCableDataRead(
        ctx, agent, [&port, found = std::move(found)](Result<std::vector<fabric::OsfpPortCableDataJSON>> records) {
          if (!records) return found(Fail(records.error()));
          for (fabric::OsfpPortCableDataJSON& record : *records) {
            const Result<yorngrpc::OSFPPort> cage = record.OsfpPortID();
            // A record whose cage cannot be identified is skipped, not treated as a failure; the
            // first match wins.
            if (!cage || *cage != port.port_id) continue;
            auto data = std::make_shared<const fabric::OsfpPortCableDataJSON>(std::move(record));
            // The cache is filled before the completion runs, so a caller told of success finds
            // the record in the port.
            port.UpdateEEPROMDataCache(data);
            return found(std::move(data));
          }
          found(Fail(Error(fmt::format("OSFP Port {} not found in agent {}", EnumText(port.port_id), port.agent_id))));
        });
  });
}

Result<std::pair<bool, std::string>> FetchAndVerify(const Context& ctx, const Yorn& yorn,
                                                    fabric::OsfpConnection& cable) {
  // The ends are read one after the other, x first. A cable that fails the check is still a
  // successful Result, with false in the pair.
  for (fabric::OsfpPort* end : {&cable.x, &cable.y}) {
    if (auto data = FetchEEPROMData(ctx, yorn, *end); !data) return Fail(data.error());
  }
  return cable.Verify();
}

}  // namespace qavo
