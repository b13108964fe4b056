// The listing of a program's flags in its usage text: one line per flag that
// is not hidden, in the order of the flag names, the help texts aligned in
// one column, each followed by the flag's default unless that is the zero
// value of its type:
//
//   -a, --autodiscovery-listen-interfaces strings   A comma separated list ...
//       --listen string                            The server listening ... (default ":8090")
//       --secure                                   Run server in the secure mode
//
// Thread-safety: a pure function.
#pragma once

#include <span>
#include <string>

#include "server/startup/command_line_flags.h"

namespace qavo {

std::string FlagUsages(std::span<const FlagSpec> flags);

}  // namespace qavo
