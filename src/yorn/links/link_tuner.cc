/*
 * Builds a table of link parameters by trying several sources for each link and keeping the first
 * that answers. NewLinkTuner turns an optional settings file into an immutable tuner, and
 * GetTuningParams then creates one Call per table, which holds all state that changes while the
 * table is built. The Call first gathers cable records from the agents through asynchronous reads,
 * then walks positions and links on the calling thread, asking agents to describe themselves only
 * when the settings source needs it. Sources report "nothing here" as a failed Result, which
 * Choose drops before trying the next one.
 */
#include "yorn/links/link_tuner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/async/started_map.h"
#include "base/error/path_error.h"
#include "base/error/status_error.h"
#include "base/text/quote.h"
#include "fabric/cabling/link_tables.h"
#include "fabric/cabling/osfp_port.h"
#include "fabric/links/qcu_link.h"
#include "logging/lower_case_env.h"
#include "yorn/queries/cable_data_fetch.h"

namespace qavo {
namespace {

// The whole content of the file at `path`.
Result<std::string> ReadSettingsFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program the process executes
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string content;
  char buffer[1 << 14];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A zero count is end of file, so an empty file gives an empty string and not an error.
    if (count == 0) break;
    if (count < 0) {
      // A signal that interrupts the read before any data arrived is no failure; the same read is
      // tried again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's own error is saved first.
      const int error_number = errno;
      ::close(fd);
      return Fail(PathError("read", path, error_number));
    }
    // A read may fill only part of the buffer and adds no terminator, so exactly `count` bytes are
    // appended.
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

}  // namespace

// One GetTuningParams call: the agents it was given and what it learnt of
// them, asked at most once each.
class LinkTuner::Call {
 public:
  // What the settings-file source needs of an agent: its self-description
  // and the address the controller connects to.
  struct DescribedAgent {
    yorngrpc::InfoReply info;
    std::string address;
  };

  // Keeps references to the tuner and the agent list, so both must outlive the Call;
  // GetTuningParams keeps it as a local for that reason. The debug switch is read from the
  // environment once here, so it can't change halfway through a table.
  Call(const LinkTuner& tuner, qavo::Platform platform, const std::vector<AgentDetails>& agents)
      : tuner_(tuner),
        logger_(*tuner.logger_),
        platform_(platform),
        agents_(agents),
        debug_(OverrideLinkTuningDebugEnabled()) {}

  void FetchCableData();

  fabric::TuningParams Choose(std::uint32_t position, std::string_view link) {
    const bool external = fabric::IsExternal(link, position, platform_);
    // Without a settings file its source has nothing to give: no failure
    // is made for each of the table's links.
    if (tuner_.settings_) {
      // The error is dropped here on purpose: FromSettingsFile does its own logging, and a failure
      // only means that the next source is tried.
      if (Result<fabric::TuningParams> params = FromSettingsFile(position, link, external)) return *params;
    }
    // Internal links have no cage to look up, so they skip this source. FetchCableData must have
    // finished before this point, since the lookup reads its table without a lock.
    if (tuner_.use_cable_data_ && external) {
      if (Result<fabric::TuningParams> params = FromCableData(position, link)) return *params;
    }
    if (Result<fabric::TuningParams> params = fabric::AutoTunerParams(platform_, external, tuner_.presets_)) {
      return *params;
    }
    // Returns a plain value and not a Result, so Choose always has an answer.
    return fabric::FallbackLinkTuning(platform_, external);
  }

 private:
  Result<fabric::TuningParams> FromSettingsFile(std::uint32_t position, std::string_view link, bool external);
  Result<fabric::TuningParams> FromCableData(std::uint32_t position, std::string_view link);
  Result<fabric::TuningParams> CableDefaults(const fabric::OsfpPortCableDataJSON& record);
  // The agent at position `position`'s index, described once per call.
  Result<const DescribedAgent*> Describe(std::uint32_t position);
  Result<DescribedAgent> AskAgent(const AgentID& id) const;
  void LogChosen(std::uint32_t position, std::string_view link, const fabric::TuningParams& params) const {
    // The parameter text goes in as a key without a value, so in the event's detail it appears as
    // a field name. Choices made by the presets or the fallback don't pass through here.
    if (debug_) logger_.Debug("link_tuning_params_loaded", "qcu", position, "link_id", link, TuningParamsText(params));
  }

  const LinkTuner& tuner_;
  const Logger& logger_;
  const qavo::Platform platform_;
  const std::vector<AgentDetails>& agents_;
  const bool debug_;
  // Filled by FetchCableData and only read afterwards. An agent whose read failed has no entry,
  // which FromCableData reports as unreadable port data.
  CableDataTable cable_data_;
  // Failures are stored as well as successes, so an agent that can't answer costs one query and
  // not one for each of its links.
  std::map<std::size_t, Result<DescribedAgent>> described_;  // agent index ->
};

// Starts one read per agent, all under a shared deadline, and collects the replies in cable_data_.
// The callbacks refer to the local mutex and to this Call, so they must all have finished before
// this returns.
void LinkTuner::Call::FetchCableData() {
  std::mutex table_mu;
  // A failure only leaves its agent (and those cancelled after it) without
  // cable data.
  (void)StartedAll<void>(
      Context::Background().WithTimeout(tuner_.timings_.agent_query_timeout), agents_,
      [&](const Context& ctx, const AgentDetails& details, Completion<void> done) {
        const AgentID id = details.ID();
        Result<AgentPtr> agent = tuner_.yorn_->GetAgentByID(id);
        if (!agent) {
          logger_.Error("link_tuner_cannot_find_agent", "agent_id", id.String());
          return done(Fail(Error(fmt::format("agent not found: {}", id))));
        }
        // The reference is taken before `agent` is moved into the callback below: arguments are
        // evaluated in no fixed order, so dereferencing inside the call could meet an emptied
        // pointer. The callback's copy keeps the agent alive until the reply comes.
        Agent& asked = **agent;
        StartCableDataRead(
            ctx, asked,
            [&, agent = std::move(*agent), id,
             done = std::move(done)](Result<std::vector<fabric::OsfpPortCableDataJSON>> records) {
              if (!records) {
                logger_.Error("link_tuner_get_json_ports_failed", "agent_id", id.String(), "what", records.error());
                return done(Fail(Error(fmt::format("{} get ports failed: {}", id, StatusErrorText(records.error())))));
              }
              {
                // Replies of different agents may arrive at the same time. The inner block
                // releases the lock before `done` runs, so whatever `done` sets off never runs
                // under table_mu.
                std::lock_guard lock(table_mu);
                cable_data_.insert_or_assign(id, std::move(*records));
              }
              done({});
            });
      });
}

Result<LinkTuner::Call::DescribedAgent> LinkTuner::Call::AskAgent(const AgentID& id) const {
  Result<AgentPtr> agent = tuner_.yorn_->GetAgentByID(id);
  if (!agent) {
    logger_.Error("link_tuner_cannot_find_agent", "agent_id", id.String());
    return Fail(Error("agent not found"));
  }
  const Context ctx = Context::Background().WithTimeout(tuner_.timings_.agent_query_timeout);
  Result<yorngrpc::InfoReply> info = (*agent)->GetInfo(ctx);
  if (!info) {
    logger_.Error("link_tuner_cannot_get_agent_info", "agent_id", id.String());
    return Fail(info.error());
  }
  CheckedAgentDetails details = (*agent)->Details();
  if (!details.check) {
    logger_.Error("link_tuner_cannot_get_agent_details", "agent_id", id.String());
    return Fail(details.check.error());
  }
  return DescribedAgent{std::move(*info), details.details.Address()};
}

// Position 5 gives index 1, the second agent. The pointer returned leads into a std::map node,
// which later insertions don't move, so it stays valid as long as the Call. The error is a general
// one because AskAgent has already logged the cause.
Result<const LinkTuner::Call::DescribedAgent*> LinkTuner::Call::Describe(std::uint32_t position) {
  const std::size_t index = position / 4;
  if (index >= agents_.size()) return Fail(Error("agent details not found"));
  auto described = described_.find(index);
  if (described == described_.end()) described = described_.emplace(index, AskAgent(agents_[index].ID())).first;
  if (!described->second) return Fail(Error("agent information not found"));
  return &*described->second;
}

Result<fabric::TuningParams> LinkTuner::Call::FromSettingsFile(std::uint32_t position, std::string_view link,
                                                               bool external) {
  if (!tuner_.settings_) return Fail(Error("no SERDES settings found or link tuning overriding is disabled"));
  const fabric::SerdesSettings& settings = *tuner_.settings_;
  const std::uint32_t hw_id = position % 4;
  Result<const DescribedAgent*> agent = Describe(position);
  // An agent that can't be described fails this step and the next, yet the search still reaches
  // the global values, which need no agent. Hardware id 1 of position 5 is the `hw_id` used for
  // both lookups.
  Result<fabric::TuningParams> params = agent ? settings.ForQcu((*agent)->info, hw_id, link) : Fail(agent.error());
  if (!params) params = agent ? settings.ForQcum((*agent)->address, hw_id, link, external) : Fail(agent.error());
  if (!params) params = settings.ForGlobal(external);
  if (!params) {
    if (debug_) logger_.Warn("link_tuning_override_params_not_found", "QCU", position, "link_id", link);
    return Fail(Error("no overridable link tuning parameters found"));
  }
  LogChosen(position, link, *params);
  return params;
}

Result<fabric::TuningParams> LinkTuner::Call::FromCableData(std::uint32_t position, std::string_view link) {
  const std::size_t index = position / 4;
  if (index >= agents_.size()) {
    logger_.Error("link_tuning_osfp_agent_not_found");
    return Fail(Error("agent details not found"));
  }
  const AgentID id = agents_[index].ID();
  const auto records = cable_data_.find(id);
  if (records == cable_data_.end()) {
    logger_.Error("link_tuning_osfp_cannot_read_port_data", "agent_id", id.String());
    return Fail(Error("cannot read osfp port data"));
  }
  // The cage number is looked up by hardware id and then by link. On qcum-p2, position 5 is
  // hardware id 1, whose link 0B uses cage 1.
  const int chassis_port = fabric::GetQcuLinkPortToChassisEnumeration(platform_).at(position % 4).at(std::string(link));
  for (const fabric::OsfpPortCableDataJSON& record : records->second) {
    // A record whose port can't be identified is skipped, so one odd entry doesn't spoil the
    // others. The test for it must come first, as the other two read `*port`.
    const Result<yorngrpc::OSFPPort> port = record.OsfpPortID();
    // Gateway cages have chassis numbers of their own (1 and 2) and never
    // carry a QCU-link.
    if (!port || fabric::IsGatewayOsfpPort(*port) || fabric::OsfpPortChassisNumber(*port) != chassis_port) continue;
    fabric::OsfpPort cage(AgentID(""), *port);
    // The cage must hold its record before Verify is called, so that the check judges the data
    // already fetched.
    cage.UpdateEEPROMDataCache(std::make_shared<const fabric::OsfpPortCableDataJSON>(record));
    // The first record for the cage decides. An empty cage fails here with "cable not connected"
    // and the link moves on to the presets, without a look at later records.
    if (!cage.Verify()) {
      const std::optional<Error> why = cage.FetchCachedError();
      logger_.Error("link_tuning_json_port_verification_failed", "what", why, "port_id", cage.String());
      return Fail(Error(fmt::format("json port verification failed: {}", why ? StatusErrorText(*why) : "")));
    }
    Result<fabric::TuningParams> params = CableDefaults(record);
    if (!params) {
      logger_.Error("link_tuning_chassis_default_params_not_found", "platform", String(platform_), "qcu", position,
                    "link_id", link);
      return Fail(Error("tuning params not found"));
    }
    logger_.Debug("link_tuning_chassis_default_params_found", "platform", String(platform_), "qcu", position, "link_id",
                  link);
    LogChosen(position, link, *params);
    return params;
  }
  return Fail(Error("default link tuning parameters for the link not found"));
}

// Picks the platform's defaults by cable length. On qcum-p2 a length of 0.3 gives txeq.main 21 and
// txeq.post 12, while 0.31 gives 20 and 16.
Result<fabric::TuningParams> LinkTuner::Call::CableDefaults(const fabric::OsfpPortCableDataJSON& record) {
  const Result<double> length = record.GetCableLength();
  if (!length) {
    logger_.Error("link_tuning_cannot_read_cable_length", "what", length.error());
    return Fail(Error(fmt::format("cable length cannot be read: {}", StatusErrorText(length.error()))));
  }
  Result<fabric::TuningParamSet> set =
      fabric::DefaultLinkTuningForCableLength(platform_, *length, [this](std::string_view condition, const Error& err) {
        logger_.Error("link_tuning_cannot_evaluate_condition", "condition", condition, "what", err);
      });
  if (!set) return Fail(set.error());
  return *set;
}

// The presets are given external first, then internal; on qcum-p2 they come out as 10 and 7.
LinkTuner::LinkTuner(std::optional<fabric::SerdesSettings> settings, bool use_cable_data, YornPtr yorn,
                     LoggerPtr logger, LinkTunerTimings timings)
    : settings_(std::move(settings)),
      presets_{fabric::kPreferredExtAutoTunePreset, fabric::kPreferredIntAutoTunePreset},
      use_cable_data_(use_cable_data),
      yorn_(std::move(yorn)),
      logger_(std::move(logger)),
      timings_(timings) {}

Result<fabric::LinkTuningTable> LinkTuner::GetTuningParams(qavo::Platform platform, std::uint32_t num_qcus,
                                                           const std::vector<AgentDetails>& agents) {
  if (Result<void> supported = CheckLinkTuningPlatform(platform); !supported) return Fail(supported.error());
  Call call(*this, platform, agents);
  // Has to come before the loop, because Choose only looks records up and never fetches them.
  if (use_cable_data_) call.FetchCableData();
  fabric::LinkTuningTable table;
  // Positions beyond the agents still get entries: with two agents, position 8 has index 2, which
  // is out of range, so it takes global, preset or fallback values. Eight positions with ten links
  // each make 80 entries.
  for (std::uint32_t position = 0; position < num_qcus; ++position) {
    for (std::string_view link : fabric::kQcuLinkIds) {
      table.insert_or_assign({position, std::string(link)}, GetQcuLinkTuning(call.Choose(position, link)));
    }
  }
  return table;
}

Result<std::shared_ptr<LinkTuner>> NewLinkTuner(const std::string& settings_file, bool use_cable_data, YornPtr yorn,
                                                LoggerPtr logger, LinkTunerTimings timings) {
  std::optional<fabric::SerdesSettings> settings;
  if (!settings_file.empty()) {
    const Result<std::string> content = ReadSettingsFile(settings_file);
    // A read error is carried into `loaded`, so reading and parsing failures share the one message
    // below.
    Result<fabric::SerdesSettings> loaded =
        content ? fabric::ParseSerdesSettings(*content) : Result<fabric::SerdesSettings>(Fail(content.error()));
    if (!loaded) {
      return Fail(Error(fmt::format("failed to load SERDES settings from file {}: {}", Quote(settings_file),
                                    StatusErrorText(loaded.error()))));
    }
    settings = std::move(*loaded);
    // Must stay ahead of the return, which moves `logger` away.
    logger->Notice("serdes_settings_file_loaded", "serdes_file", settings_file);
  }
  return std::make_shared<LinkTuner>(std::move(settings), use_cable_data, std::move(yorn), std::move(logger), timings);
}

Result<void> CheckLinkTuningPlatform(qavo::Platform platform) {
  if (platform == qavo::Platform::UNSUPPORTED) return Fail(Error("agent platform not supported"));
  return {};
}

bool OverrideLinkTuningDebugEnabled() {
  const std::optional<std::string> value = LowerCaseEnv("OVERRIDE_LINK_TUNING_DEBUG");
  // The value is already in lower case, so "Yes" matches. An unset variable or any other text,
  // such as "on", leaves debugging off.
  return value && (*value == "1" || *value == "y" || *value == "yes" || *value == "true");
}

}  // namespace qavo
