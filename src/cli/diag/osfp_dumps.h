// The dumps of the agents' OSFP cable data into the working directory:
// ".osfp-data" with one folder per agent and one file of raw cable data per
// port, named after the port, and ".osfp-json" with one folder per agent
// holding its JSON answer in "json_data". Folders and files are made with
// mode 0777 before the umask; existing files are replaced, files of ports
// no longer reported stay.
//
// Agent ids come from the controller and become folder names, so an id
// that is empty, "." or "..", or holds "/" or a NUL byte is refused
// ("agent id %q cannot name a directory"): nothing is ever written outside
// the dump folder. A dump stops at its first failure; files written before
// it stay.
//
// Thread-safety: plain functions; they write into the working directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
class DiagGetAgentsOSFPDataReply;
class DiagGetAgentsOSFPJSONReply;
}  // namespace yorngrpc

namespace qavo::cli {

inline constexpr std::string_view kOsfpDataDir = ".osfp-data";
inline constexpr std::string_view kOsfpJsonDir = ".osfp-json";

// Makes `path` when nothing exists there; any other outcome of the look is
// left to the writes that follow.
Result<void> EnsureDumpDirectory(const std::string& path);

// Writes every port of every agent of `reply` below `folder`.
Result<void> DumpOsfpData(const yorngrpc::DiagGetAgentsOSFPDataReply& reply, const std::string& folder);

// Writes every agent's JSON of `reply` below `folder`.
Result<void> DumpOsfpJson(const yorngrpc::DiagGetAgentsOSFPJSONReply& reply, const std::string& folder);

}  // namespace qavo::cli
