// Where an agent's own metrics exporter serves when its record names no
// other place: the port and path that agent creation fills in when none is
// given, and that the schema migration gave every older agent record.
//
// Thread-safety: constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace qavo {

inline constexpr std::uint32_t kDefaultAgentExporterPort = 2112;
inline constexpr std::string_view kDefaultAgentExporterMetricsPath = "/metrics";

}  // namespace qavo
