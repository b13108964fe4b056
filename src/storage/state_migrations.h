// The steps that bring a state document from one schema version to the
// next, and the table of them by stored and target version: 2 to 3 (every
// agent gets the metrics exporter on port 2112 at "/metrics"), 3 to 4 (every
// partition is recorded active), 4 to 5 (every cluster is recorded as a
// qcum-p1 cluster) and 5 to 6 (one allocation per cluster, named like it and
// holding all its agents; the partitions of the unnamed allocation move into
// their cluster's allocation, those of named allocations are deleted, users
// leave every allocation).
//
// A step runs the store's own record operations, with every check, on
// `store`, makes its other changes through `state`, the same document, and
// ends by setting the version. It refuses to run on a document of another
// version than its source. Only the step from 5 to 6 has warnings for the
// operator: the users, partitions and allocations it changed or deleted.
//
// Thread-safety: a step uses its store and source alone while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "storage/state_source.h"
#include "storage/storage.h"

namespace qavo {

using MigrationStep = Result<std::vector<std::string>> (*)(Storage& store, StateSource& state);

// Stored version -> target version -> step.
using MigrationPaths = std::map<std::uint32_t, std::map<std::uint32_t, MigrationStep>>;

const MigrationPaths& StateMigrationPaths();

}  // namespace qavo
