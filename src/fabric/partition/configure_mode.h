// ConfigureMode says how far the configure sequence of a partition goes:
// configure and train the QCUs only, also bring up the gateway links and
// train the QCU-links, or also start every QCU's QCUoF service.
//
// Thread-safety: plain value.
#pragma once

#include <cstdint>

namespace qavo::fabric {

enum class ConfigureMode : std::int32_t {
  TRAINING = 0,
  RELEASE = 1,
  QCUOF = 2,
};

}  // namespace qavo::fabric
