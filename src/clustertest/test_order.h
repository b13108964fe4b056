// The order of a cluster test run. Some tests are worth running only after
// others have passed (the link tests need the cables checked first); a run
// executes the requested tests with each one's requested dependencies ahead
// of it, and skips a test whose dependency failed.
//
// Test types are kept as plain numbers: a request may name a value outside
// the enumeration, which the run still executes in place (and fails).
//
// Thread-safety: pure functions over constant tables.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace qavo {

// The test types that must pass before `type`, in the order they are
// checked; empty for a type without dependencies or outside the enumeration.
std::span<const int> TestDependencies(int type);

// The name of a test type in skip messages and in the tools' tables
// ("Cabling", "GW-Link", ...); "undefined" outside the enumeration.
std::string_view GetTestClusterTypeStr(int type);

// The tests a run executes, in order. An empty request stands for every
// test but the PFC settings test. Each requested test comes after its
// requested dependencies; a dependency that was not requested does not run.
// A test named several times runs that many times, one after the other, at
// the place of its first mention.
std::vector<int> GetAllTestsOrdered(const std::vector<int>& requested);

}  // namespace qavo
