// The service-discovery file for an outside Prometheus server's file-based
// discovery: a JSON array with one entry per stored agent, naming the HTTP
// endpoint where that agent's own metrics exporter serves.
//
//   [
//     {
//       "targets": [
//         "10.0.0.5:2112/metrics"
//       ],
//       "labels": {
//         "agent_id": "a1"
//       }
//     }
//   ]
//
// A target is the agent's host as stored, ":", its exporter's port and its
// metrics path; an agent record without exporter settings gets the port and
// path agents serve on by default. Entries are in ascending order of agent
// identifier. The array is indented by two blanks per level, with no line
// break at the end; with no agent it is "[]".
//
// Thread-safety: pure functions; two writes of one file must not overlap.
#pragma once

#include <string>

#include "base/error/error.h"
#include "model/records.h"

namespace qavo {

std::string PrometheusSDConfigText(const AgentStates& agents);

// Writes the text for `agents` to `path` with mode 0644, replacing what the
// file held. Fails with the failed call's "<operation> <path>: <reason>".
Result<void> WritePrometheusSDConfigFile(const std::string& path, const AgentStates& agents);

}  // namespace qavo
