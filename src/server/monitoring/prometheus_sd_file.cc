/*
 * Renders the stored agents as a JSON list of scrape targets and writes it over the given file.
 * The text is built in full before the file is opened, so the truncated file is only waiting for
 * the write itself. Each system call that fails ends the write and is named in the error.
 */
#include "server/monitoring/prometheus_sd_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/unique_fd.h"
#include "base/text/json_writer.h"
#include "model/agent_exporter_defaults.h"
#include "qavoadmin.pb.h"

namespace qavo {
namespace {

constexpr mode_t kSDFileMode = 0644;

std::string TargetOf(const AgentState& agent) {
  if (!agent.spec) return fmt::format(":{}{}", kDefaultAgentExporterPort, kDefaultAgentExporterMetricsPath);
  const yorngrpc::AgentSpec& spec = *agent.spec;
  if (!spec.has_exporter()) {
    return fmt::format("{}:{}{}", spec.host(), kDefaultAgentExporterPort, kDefaultAgentExporterMetricsPath);
  }
  return fmt::format("{}:{}{}", spec.host(), spec.exporter().port(), spec.exporter().metrics_path());
}

}  // namespace

std::string PrometheusSDConfigText(const AgentStates& agents) {
  // Sorts pointers, not copies of the records; they point into `agents`, which must stay unchanged
  // meanwhile.
  std::vector<const AgentStates::value_type*> entries;
  entries.reserve(agents.size());
  for (const auto& entry : agents) entries.push_back(&entry);
  std::ranges::sort(entries, {}, [](const auto* entry) { return entry->first; });

  JsonWriter out = JsonWriter::Indented("  ");
  out.BeginArray();
  for (const auto* entry : entries) {
    out.BeginObject();
    out.Key("targets");
    out.BeginArray();
    out.String(TargetOf(entry->second));
    out.EndArray();
    out.Key("labels");
    out.BeginObject();
    out.Key("agent_id");
    out.String(entry->first.String());
    out.EndObject();
    out.EndObject();
  }
  out.EndArray();
  return std::move(out).Take();
}

Result<void> WritePrometheusSDConfigFile(const std::string& path, const AgentStates& agents) {
  const std::string text = PrometheusSDConfigText(agents);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kSDFileMode));
  if (!file.valid()) return Fail(PathError("open", path, errno));
  // The mode is the same whatever the umask or the mode of a replaced file.
  if (::fchmod(file.get(), kSDFileMode) != 0) return Fail(PathError("chmod", path, errno));
  if (const int error = WriteAll(file.get(), text); error != 0) return Fail(PathError("write", path, error));
  // Closed explicitly because an error reported only at closing would be lost in a destructor.
  if (const int error = file.Close(); error != 0) return Fail(PathError("close", path, error));
  return {};
}

}  // namespace qavo
