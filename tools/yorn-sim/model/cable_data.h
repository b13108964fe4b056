// The cable data a machine's agent reports for its ten OSFP cages: per cage
// a record of the cable's identification memory (the JSON record described
// with the cable data of the agent protocol). Both ends of a cable report the
// same record but for the cage's own names; a cage without a plugged cable
// reports "present" "false".
//
// Thread-safety: reads the cabling, which the caller's lock guards.
#pragma once

#include <cstddef>
#include <string>

#include "yorn-sim/model/cabling.h"

namespace qavo::yornsim {

// The record of one cage as compact JSON text.
std::string CageRecordText(const Cabling& cabling, size_t machine, int cage);

// The JSON array of the records of cages 1 to 10, compact.
std::string CableDataDocument(const Cabling& cabling, size_t machine);

}  // namespace qavo::yornsim
