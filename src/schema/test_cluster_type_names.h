// The display names of the cluster tests ("Cabling", "GW-Link", ...), as
// the run controller's skip messages and the tools' result tables show
// them. Kept with the schema so that the controller and the tools share
// one table.
//
// Thread-safety: a pure function over a constant table.
#pragma once

#include <string_view>

namespace qavo {

// The display name of the test type `type`; "undefined" outside the
// enumeration.
std::string_view GetTestClusterTypeStr(int type);

}  // namespace qavo
