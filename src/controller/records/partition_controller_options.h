// How the partition controller is to open one partition: how far its
// create and reset tasks configure it, whether it only comes back from the
// state store at start-up, whether the retry loop may act on it, its QCUoF
// configuration when already known, and whether it may be moved to other
// QCUs.
//
// Thread-safety: a plain value.
#pragma once

#include <optional>

#include "fabric/partition/configure_mode.h"
#include "qavouser.pb.h"

namespace qavo {

struct PartitionControllerOptions {
  fabric::ConfigureMode configure_mode = fabric::ConfigureMode::QCUOF;
  // Add the record only; start nothing.
  bool startup = false;
  bool disable_auto_reset = false;
  std::optional<yorngrpc::PartitionConfig> partition_config;
  bool relocatable = false;
};

}  // namespace qavo
