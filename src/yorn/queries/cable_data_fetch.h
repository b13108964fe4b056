// Reading cable data from the agents: one agent's whole document, one
// cage's record (cached in the port) and the check of one expected cable.
//
// Thread-safety: as the agents' operations; a port's cache is locked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "fabric/cabling/osfp_port.h"
#include "yorn/yorn.h"

namespace qavo {

// Asks `agent` for its cable data as one JSON document and parses it. The
// agent's error comes back unchanged; a reply without a port, or a document
// that does not parse, fails with "failed to parse cable length response".
Result<std::vector<fabric::OsfpPortCableDataJSON>> GetPortStatusJSONParsedByAgent(const Context& ctx, Agent& agent);
// The same, started: `done` receives the outcome. `agent` must live until
// then.
void StartCableDataRead(const Context& ctx, Agent& agent, Completion<std::vector<fabric::OsfpPortCableDataJSON>> done);

// Reads the record of `port`'s cage from its agent and caches it in the
// port. Fails with the agent-not-found error, the reading's error, or "OSFP
// Port %v not found in agent %v" when the document lists no such cage.
Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> FetchEEPROMData(const Context& ctx, const Yorn& yorn,
                                                                             fabric::OsfpPort& port);
// The same, started: `done` receives the outcome. `port` must live until
// then.
void StartEEPROMDataFetch(const Context& ctx, const Yorn& yorn, fabric::OsfpPort& port,
                          Completion<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> done);

// Reads both ends of `cable` (the first failure is returned and nothing is
// checked) and checks it (OsfpConnection::Verify).
Result<std::pair<bool, std::string>> FetchAndVerify(const Context& ctx, const Yorn& yorn,
                                                    fabric::OsfpConnection& cable);

}  // namespace qavo
