/*
 * Turns JSON bodies of control requests into the structs that the rest of the simulator works
 * with, and its state back into JSON. The parsers share one shape: ReadJsonDocument runs a lambda
 * that fills a local result through an ObjectReader, and the result is returned only if the whole
 * read succeeded, so a caller never gets a half-filled one. Overrides and cable records start from
 * the current state passed in, so a body needs to name only what changes. Nothing here changes the
 * fleet; applying a parsed request is up to the caller.
 */
#include "yorn-sim/control/control_requests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include "yorn-sim/fleet/fleet_file.h"
#include "yorn-sim/fleet/json_reader.h"
#include "yorn-sim/model/hardware_tables.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

// A day: a call delayed longer than that is a call that hangs.
constexpr std::chrono::milliseconds kMaxDelay = std::chrono::hours(24);

// The position of a name is its numeric gRPC code, from OK at 0 to UNAUTHENTICATED at 16, so the
// order must not change.
constexpr std::array<std::string_view, 17> kStatusCodeNames = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

}  // namespace

// The match is exact and case-sensitive: "UNAVAILABLE" gives 14, "unavailable" gives nothing.
std::optional<int> StatusCodeByName(std::string_view name) {
  for (size_t i = 0; i < kStatusCodeNames.size(); ++i) {
    if (kStatusCodeNames[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

// A code outside 0 to 16 is written in digits, such as "17" or "-1", so a rule that was given an
// unnamed number can still be listed.
std::string StatusCodeName(int code) {
  if (code < 0 || static_cast<size_t>(code) >= kStatusCodeNames.size()) return std::to_string(code);
  return std::string(kStatusCodeNames[code]);
}

Result<FaultRule> ParseFaultRule(std::string_view body) {
  FaultRule rule;
  // The lambda writes to the local rule by reference. Steps after a RefuseJson count on it not
  // returning, here and in the parsers below.
  auto read = ReadJsonDocument(body, "fault rule", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "rule");
    reader.Required("machine", rule.machine);
    reader.Required("method", rule.method);
    reader.NamedNumber("code", rule.code, [](const std::string& name) { return StatusCodeByName(name); });
    reader.Optional("message", rule.message);
    // Read as a plain integer first, so that the range is checked before the value becomes the
    // rule's delay. 86400000 (24 hours) is accepted, 86400001 and -1 are refused.
    int64_t delay_ms = 0;
    reader.Optional("delay_ms", delay_ms);
    if (delay_ms < 0) RefuseJson(reader.Where("delay_ms"), "is negative");
    if (delay_ms > kMaxDelay.count()) {
      RefuseJson(reader.Where("delay_ms"), fmt::format("is more than {}", kMaxDelay.count()));
    }
    rule.delay = std::chrono::milliseconds(delay_ms);
    reader.Optional("hang", rule.hang);
    reader.Optional("times", rule.times);
    reader.Optional("omit", rule.shape.omit);
    if (const nlohmann::json* reply = reader.Member("reply")) {
      if (!reply->is_object()) RefuseJson(reader.Where("reply"), "is not an object");
      // Kept as JSON text; FaultRuleJson parses it again to show it as an object.
      rule.shape.reply = reply->dump();
    }
    reader.Optional("acknowledge_only", rule.shape.acknowledge_only);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return rule;
}

nlohmann::json FaultRuleJson(const FaultRuleState& state) {
  const FaultRule& rule = state.rule;
  // Stays null, and is listed as null, when the rule has no reply.
  nlohmann::json reply;
  if (!rule.shape.reply.empty()) {
    // With exceptions off, text that is not JSON gives a discarded value instead of throwing. Such
    // a reply is then listed as a plain string.
    reply = nlohmann::json::parse(rule.shape.reply, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) reply = rule.shape.reply;
  }
  return {{"machine", rule.machine},
          {"method", rule.method},
          {"code", StatusCodeName(rule.code)},
          {"message", rule.message},
          {"delay_ms", rule.delay.count()},
          {"hang", rule.hang},
          {"times", rule.times},
          {"omit", rule.shape.omit},
          {"reply", std::move(reply)},
          {"acknowledge_only", rule.shape.acknowledge_only},
          {"applied", state.applied}};
}

Result<MachineSpec> ParseMachineOverride(std::string_view body, const MachineSpec& current) {
  // Works on a copy, so the caller's description is unchanged whether or not the read succeeds.
  MachineSpec described = current;
  auto read = ReadJsonDocument(body, "machine override", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "override");
    ReadMachineDescription(reader, described);
    reader.Optional("version", described.versions.yorn);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return described;
}

Result<QcuOverride> ParseQcuOverride(std::string_view body, const QcuSpec& current) {
  QcuOverride change;
  auto read = ReadJsonDocument(body, "QCU override", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "override");
    // The description members are read over a copy of the current ones, to be compared with them
    // afterwards.
    QcuSpec described = current;
    ReadQcuDescription(reader, described);
    // Set only on a real difference. A body with just "attach_state", or one that repeats the
    // current description, leaves the description empty, meaning no change to it.
    if (described != current) change.description = std::move(described);
    // The optional is filled only when the member is present, because emplace() alone would
    // already turn an absent state into a requested 0.
    if (reader.Member("attach_state") != nullptr) {
      reader.NamedNumber("attach_state", change.attach_state.emplace(),
                         [](const std::string& name) -> std::optional<int> {
                           yorngrpc::QCUStatus::QCUAttachState state;
                           // The generated parser returns false for a name the enum does not have,
                           // which is passed on as no value.
                           if (!yorngrpc::QCUStatus::QCUAttachState_Parse(name, &state)) return std::nullopt;
                           return state;
                         });
    }
    if (reader.Member("config_state") != nullptr) {
      reader.NamedNumber("config_state", change.config_state.emplace(),
                         [](const std::string& name) -> std::optional<int> {
                           yorngrpc::QCUConfigureState state;
                           if (!yorngrpc::QCUConfigureState_Parse(name, &state)) return std::nullopt;
                           return state;
                         });
    }
    if (const nlohmann::json* service = reader.Member("service_state")) {
      // Two levels of optional tell three requests apart. An absent member leaves the outer one
      // empty (no change), null fills the outer one and leaves the inner one empty (no service
      // state), and a name or number fills both.
      std::optional<int>& state = change.service_state.emplace();
      if (!service->is_null()) {
        reader.NamedNumber("service_state", state.emplace(), [](const std::string& name) -> std::optional<int> {
          yorngrpc::ServiceStatusReply::Status status;
          if (!yorngrpc::ServiceStatusReply::Status_Parse(name, &status)) return std::nullopt;
          return status;
        });
      }
    }
    reader.Optional("attributes", change.attributes);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return change;
}

Result<LinkFault> ParseLinkFault(std::string_view body) {
  // The names accepted in "behaviour", each with its enum value. A new behaviour needs an entry
  // here to be reachable through a request.
  static constexpr std::array<std::pair<std::string_view, LinkBehaviour>, 6> kBehaviours = {{
      {"normal", LinkBehaviour::kNormal},
      {"never_trains", LinkBehaviour::kNeverTrains},
      {"degraded", LinkBehaviour::kDegraded},
      {"fewer_lanes", LinkBehaviour::kFewerLanes},
      {"fails_after_polls", LinkBehaviour::kFailsAfterPolls},
      {"fails_first_attempts", LinkBehaviour::kFailsFirstAttempts},
  }};
  LinkFault fault;
  auto read = ReadJsonDocument(body, "link behaviour", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "link");
    fault.behaviour = ReadNamed(reader, "behaviour", kBehaviours, "a link behaviour");
    // Both counts are read for any behaviour, whereas "lanes" is read only for fewer_lanes, where
    // it is required.
    reader.Optional("polls", fault.polls);
    reader.Optional("attempts", fault.attempts);
    if (fault.behaviour == LinkBehaviour::kFewerLanes) {
      reader.Required("lanes", fault.lanes);
      // The full width would not be a reduced link, so kFullLanes itself is refused along with
      // anything above it.
      if (fault.lanes >= kFullLanes) RefuseJson(reader.Where("lanes"), fmt::format("is not fewer than {}", kFullLanes));
    }
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return fault;
}

Result<TrafficFault> ParseTrafficFault(std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, TrafficOutcome>, 3> kOutcomes = {{
      {"normal", TrafficOutcome::kJudged},
      {"failed", TrafficOutcome::kFails},
      {"never_completes", TrafficOutcome::kNeverCompletes},
  }};
  TrafficFault fault;
  auto read = ReadJsonDocument(body, "traffic fault", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "traffic");
    // The outcome may be left out, to set only corrected errors; the fault then keeps its default
    // outcome.
    if (reader.Member("outcome") != nullptr) {
      fault.outcome = ReadNamed(reader, "outcome", kOutcomes, "a traffic outcome");
    }
    if (const nlohmann::json* counts = reader.Member("corrected_errors")) {
      std::string where = reader.Where("corrected_errors");
      if (!counts->is_object()) RefuseJson(where, "is not an object");
      for (const auto& [link, count] : counts->items()) {
        // The keys are link names such as "0B". Each is turned into the index of its slot in
        // corrected_errors, so an unknown name must be refused before the slot is written.
        std::optional<int> index = QcuLinkIndex(link);
        if (!index) RefuseJson(where, fmt::format("{} is not a QCU-Link", link));
        // The path given for the value ends in the link's name, as in ".0B", so an error can point
        // at the one bad count.
        ReadValue(count, fmt::format("{}.{}", where, link), fault.corrected_errors[*index]);
      }
    }
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return fault;
}

Result<GwTrafficFault> ParseGwTrafficFault(std::string_view body) {
  GwTrafficFault fault;
  auto read = ReadJsonDocument(body, "gateway traffic fault", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "gw_traffic");
    // Without "state" the optional stays empty, which differs from asking for the state numbered
    // 0.
    if (reader.Member("state") != nullptr) {
      reader.NamedNumber("state", fault.state.emplace(), [](const std::string& name) -> std::optional<int> {
        yorngrpc::GwTrafficStatusReply::Status::State state;
        if (!yorngrpc::GwTrafficStatusReply::Status::State_Parse(name, &state)) return std::nullopt;
        return state;
      });
    }
    reader.Optional("error", fault.error);
    reader.Optional("output", fault.output);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return fault;
}

// Takes a route segment rather than a JSON body, and matches it exactly.
Result<GwTrafficPhase> ParseGwTrafficPhase(std::string_view name) {
  if (name == "configure") return GwTrafficPhase::kConfigure;
  if (name == "run") return GwTrafficPhase::kRun;
  return Fail(Error(fmt::format("no gateway traffic phase {}", name)));
}

Result<SyncPortFault> ParseSyncPortFault(std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, SyncBitBehaviour>, 3> kBehaviours = {{
      {"normal", SyncBitBehaviour::kNormal},
      {"stuck", SyncBitBehaviour::kStuck},
      {"inverted", SyncBitBehaviour::kInverted},
  }};
  SyncPortFault fault;
  auto read = ReadJsonDocument(body, "sync port behaviour", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "sync_port");
    fault.behaviour = ReadNamed(reader, "behaviour", kBehaviours, "a sync port behaviour");
    // What is required grows with the behaviour: normal needs nothing more, inverted needs "bit",
    // and stuck needs "bit" and "value", as in {"behaviour": "stuck", "bit": 1, "value": true}.
    if (fault.behaviour != SyncBitBehaviour::kNormal) {
      reader.Required("bit", fault.bit);
      if (fault.bit != 0 && fault.bit != 1) RefuseJson(reader.Where("bit"), "is not 0 or 1");
    }
    if (fault.behaviour == SyncBitBehaviour::kStuck) reader.Required("value", fault.value);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return fault;
}

Result<CableChange> ParseCableChange(std::string_view body, const CableState& current) {
  CableChange change;
  auto read = ReadJsonDocument(body, "cable change", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "cable");
    reader.Optional("plugged", change.plugged);
    // Matches the default of CableChange::ends, so the branches below have nothing to set for
    // "both" and the last one only has to refuse other texts.
    std::string ends = "both";
    reader.Optional("end", ends);
    if (ends == "a") {
      change.ends = CableEnds::kA;
    } else if (ends == "b") {
      change.ends = CableEnds::kB;
    } else if (ends != "both") {
      RefuseJson(reader.Where("end"), fmt::format("{} is not a, b or both", ends));
    }
    if (const nlohmann::json* record = reader.Member("record")) {
      // The given fields are laid over the B record for end "b", and over the A record for "a" and
      // "both". With "both", one merged record therefore stands for the two ends, and fields that
      // were not given come from A even where B differed.
      CableRecord& merged = change.record.emplace(change.ends == CableEnds::kB ? current.b_record : current.a_record);
      ReadValue(*record, reader.Where("record"), merged);
    }
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return change;
}

nlohmann::json CablesJson(const std::vector<CableState>& cables) {
  // Starts as an array so that no cables gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < cables.size(); ++i) {
    const CableState& cable = cables[i];
    // A switch cable has no second end to describe, so its "b" is written as null.
    bool switched = cable.spec.kind == CableKind::kSwitch;
    // The index is the cable's position in the list passed in, so the caller must pass the whole
    // list in its own order for the index to name the right cable.
    list.push_back({{"index", i},
                    {"kind", CableKindName(cable.spec.kind)},
                    {"a", CableEndJson(cable.spec, cable.spec.a)},
                    {"b", switched ? nlohmann::ordered_json() : CableEndJson(cable.spec, cable.spec.b)},
                    {"plugged", !cable.removed},
                    {"a_record", CableRecordJson(cable.a_record)},
                    {"b_record", CableRecordJson(cable.b_record)}});
  }
  return list;
}

Result<PortStatusChange> ParsePortStatusChange(std::string_view body) {
  PortStatusChange change;
  auto read = ReadJsonDocument(body, "port status", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "port_status");
    static constexpr std::array<std::pair<std::string_view, PortStatusMode>, 3> kModes = {{
        {"normal", PortStatusMode::kNormal},
        {"empty", PortStatusMode::kEmpty},
        {"malformed", PortStatusMode::kMalformed},
    }};
    change.mode = ReadNamed(reader, "mode", kModes, "normal, empty or malformed");
    // Read in every mode, not only for malformed.
    reader.Optional("data", change.data);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  return change;
}

Result<Announcement> ParseAnnouncement(std::string_view body, const Fleet& fleet) {
  Announcement announcement;
  std::string machine;
  // Held apart from announcement.group because the request joins address and port in one text,
  // which is split below.
  std::string group;
  auto read = ReadJsonDocument(body, "announcement", [&](const nlohmann::json& document) {
    ObjectReader reader(document, "announcement");
    reader.Required("machine", machine);
    reader.Optional("group", group);
    reader.Optional("interface", announcement.interface);
    reader.Optional("source", announcement.source);
    reader.Optional("payload", announcement.payload);
    reader.Finish();
    // No group given: the default address and port of Announcement stay in place.
    if (group.empty()) return;
    // The last colon separates the port. Without a colon the port text is empty and is refused
    // below.
    size_t colon = group.rfind(':');
    uint16_t port = 0;
    std::string_view port_text =
        colon == std::string::npos ? std::string_view() : std::string_view(group).substr(colon + 1);
    // Parsing into 16 bits makes 65536 an error by itself. The check on `end` refuses trailing
    // text such as "19269x", and 0 parses well, so it needs its own test.
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port == 0) {
      RefuseJson(reader.Where("group"), "is not address:port with a port from 1 to 65535");
    }
    // Only the port has been checked; whether the address is IPv4 is decided by SendAnnouncement.
    announcement.group = group.substr(0, colon);
    announcement.group_port = port;
  });
  if (!read) return Fail(read.error());
  // Looked up after the body has been read, since the machine's name comes from it. A failed
  // lookup fails the whole request, so no announcement is returned with port 0.
  auto port = fleet.Port(machine);
  if (!port) return Fail(port.error());
  announcement.listening_port = *port;
  return announcement;
}

nlohmann::json MachineListenersJson(const std::vector<MachineListener>& machines) {
  nlohmann::json list = nlohmann::json::array();
  for (const MachineListener& machine : machines) {
    list.push_back({{"id", machine.id}, {"port", machine.port}, {"listening", machine.listening}});
  }
  return list;
}

nlohmann::json JournalJson(const std::vector<JournalEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const JournalEntry& entry : entries) list.push_back(Journal::ToJson(entry));
  return list;
}

nlohmann::json JournalStatusJson(const JournalStatus& status) {
  // "file_error" is null as long as the journal's file has no error.
  return {{"entries", status.entries},
          {"bytes", status.bytes},
          {"memory_limit", status.memory_limit},
          {"last_seq", status.last_seq},
          {"file", status.file.string()},
          {"file_error", status.file_error ? nlohmann::json(status.file_error->message()) : nlohmann::json()}};
}

}  // namespace qavo::yornsim
