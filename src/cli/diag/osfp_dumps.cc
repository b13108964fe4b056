/*
 * Writes the agents' cable data to disk, one folder per agent below a folder that the caller
 * names. Both dumps check the agent id, make its folder and then replace the files in it, and they
 * return the first error at once. The caller must have made the top folder, since agent folders
 * are created one level deep.
 */
#include "cli/diag/osfp_dumps.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/text/quote.h"
#include "cli/output/whole_file.h"
#include "qavodiag.pb.h"
#include "schema/enum_text.h"

namespace qavo::cli {

namespace {

constexpr mode_t kDumpMode = 0777;

// The folder of `agent_id` below `folder`, made when missing.
Result<std::string> AgentDirectory(const std::string& folder, std::string_view agent_id) {
  // The checks come before the path is built, so a refused id creates nothing.
  if (agent_id.empty() || agent_id == "." || agent_id == ".." || agent_id.find('/') != std::string_view::npos ||
      agent_id.find('\0') != std::string_view::npos) {
    return Fail(Error(fmt::format("agent id {} cannot name a directory", Quote(agent_id))));
  }
  std::string path = fmt::format("{}/{}", folder, agent_id);
  if (Result<void> made = EnsureDumpDirectory(path); !made) return Fail(made.error());
  return path;
}

// A dump file is written anew on every dump.
Result<void> WriteDumpFile(const std::string& path, std::string_view data) {
  return WriteWholeFile(path, data, ExistingFile::kReplace, kDumpMode);
}

}  // namespace

Result<void> EnsureDumpDirectory(const std::string& path) {
  struct stat info{};
  // Only ENOENT leads to mkdir; a plain file at this path also counts as success here and shows up
  // when a file is written below it.
  if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return {};
  if (::mkdir(path.c_str(), kDumpMode) != 0) return Fail(PathError("mkdir", path, errno));
  return {};
}

Result<void> DumpOsfpData(const yorngrpc::DiagGetAgentsOSFPDataReply& reply, const std::string& folder) {
  for (const auto& agent : reply.agents()) {
    // Done ahead of the ports, so an agent without ports still gets a folder.
    const Result<std::string> directory = AgentDirectory(folder, agent.agent_id());
    if (!directory) return Fail(directory.error());
    for (const auto& port : agent.ports()) {
      const std::string path = fmt::format("{}/{}", *directory, EnumText(port.port_id()));
      if (Result<void> written = WriteDumpFile(path, port.cable_data()); !written) return written;
    }
  }
  return {};
}

Result<void> DumpOsfpJson(const yorngrpc::DiagGetAgentsOSFPJSONReply& reply, const std::string& folder) {
  for (const auto& [agent_id, json] : reply.agents()) {
    const Result<std::string> directory = AgentDirectory(folder, agent_id);
    if (!directory) return Fail(directory.error());
    if (Result<void> written = WriteDumpFile(*directory + "/json_data", json); !written) return written;
  }
  return {};
}

}  // namespace qavo::cli
