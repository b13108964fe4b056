/*
 * Writes the two OSFP diagnostic replies to disk, with one folder per agent id below the caller's
 * folder: one file of cable data per port, or a single json_data file per agent. Both dumps take
 * the agents in turn and return at the first failure, so what was written before it stays on disk.
 * `folder` itself must exist already, because only the agent's own level is created here.
 */
#include "cli/osfp_dumps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/path_error.h"
#include "base/quote.h"
#include "base/unique_fd.h"
#include "qavodiag.pb.h"
#include "schema/enum_text.h"

namespace qavo::cli {

namespace {

// Shared by folders and files; the process's umask takes its bits away, so under 022 both end up
// as 0755.
constexpr mode_t kDumpMode = 0777;

// The folder of `agent_id` below `folder`, made when missing.
Result<std::string> AgentDirectory(const std::string& folder, std::string_view agent_id) {
  // The id becomes exactly one path component: ".." or a '/' would lead out of the agent's own
  // folder, and a NUL byte would end the path early at c_str().
  if (agent_id.empty() || agent_id == "." || agent_id == ".." || agent_id.find('/') != std::string_view::npos ||
      agent_id.find('\0') != std::string_view::npos) {
    return Fail(Error(fmt::format("agent id {} cannot name a directory", Quote(agent_id))));
  }
  std::string path = fmt::format("{}/{}", folder, agent_id);
  if (Result<void> made = EnsureDumpDirectory(path); !made) return Fail(made.error());
  return path;
}

// O_TRUNC replaces an earlier dump at the same path, so two ports of one agent with the same
// EnumText would leave only the later data.
Result<void> WriteDumpFile(const std::string& path, std::string_view data) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDumpMode));
  if (!file.valid()) return Fail(PathError("open", path, errno));
  if (const int error = WriteAll(file.get(), data); error != 0) return Fail(PathError("write", path, error));
  // Some file systems report a failed write only at close, so the result counts here too.
  if (const int error = file.Close(); error != 0) return Fail(PathError("close", path, error));
  return {};
}

}  // namespace

Result<void> EnsureDumpDirectory(const std::string& path) {
  struct stat info {};
  // Only ENOENT leads to mkdir; whatever is already there passes, even a plain file.
  if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) return {};
  if (::mkdir(path.c_str(), kDumpMode) != 0) return Fail(PathError("mkdir", path, errno));
  return {};
}

Result<void> DumpOsfpData(const yorngrpc::DiagGetAgentsOSFPDataReply& reply, const std::string& folder) {
  for (const auto& agent : reply.agents()) {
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
