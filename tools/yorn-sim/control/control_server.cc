/*
 * Serves the simulator's control endpoint: HTTP routes that show and change a running fleet, with
 * JSON replies. A request first passes CheckRequest, then its route's handler parses the path and
 * body, calls the fleet or its model, and answers through Reply, ReplyError or ReplyResult. An
 * error handler gives a JSON body to failures that have none. The handlers hold references to the
 * fleet, so it must outlive the server. All routes are registered before the listener is bound and
 * starts to serve.
 */
#include "yorn-sim/control/control_server.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/os/host_port.h"
#include "base/text/utf8.h"
#include "yorn-sim/control/control_requests.h"
#include "yorn-sim/fleet/fleet_file.h"
#include "yorn-sim/services/agent_methods.h"

namespace qavo::yornsim {
namespace {

constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;

void Reply(httplib::Response& response, const nlohmann::json& body, int status = 200) {
  response.status = status;
  // Texts that are not UTF-8 (a machine id in C++ tests may be anything)
  // are written with replacement characters rather than failing the reply.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// Errors are 400 unless the caller says otherwise; 404 is passed where what was asked for does not
// exist.
void ReplyError(httplib::Response& response, const Error& error, int status = kBadRequest) {
  Reply(response, {{"error", error.message()}}, status);
}

// Answers with {} on success and the error otherwise.
void ReplyResult(httplib::Response& response, const Result<void>& result) {
  // Returns here so that the success body below cannot replace the error.
  if (!result) return ReplyError(response, result.error());
  Reply(response, nlohmann::json::object());
}

// An absent parameter and an empty one look the same to callers: both give an empty text.
std::string QueryParam(const httplib::Request& request, const char* key) {
  return request.has_param(key) ? request.get_param_value(key) : std::string();
}

// The text of a failed request that no route answered.
std::string_view StatusText(int status) {
  switch (status) {
    case kNotFound:
      return "no such route";
    case 405:
      return "method not allowed";
    case 413:
      return "request too large";
    default:
      return "bad request";
  }
}

// Checks what every route relies on before the route runs: a path and
// parameters in UTF-8. A request without a declared length has no body (the
// server library would otherwise wait for one until its read time-out).
httplib::Server::HandlerResponse CheckRequest(const httplib::Request& request, httplib::Response& response) {
  // One bad key or value is enough: once `utf8` is false it stays false through the loop.
  bool utf8 = IsValidUtf8(request.path);
  for (const auto& [key, value] : request.params) utf8 = utf8 && IsValidUtf8(key) && IsValidUtf8(value);
  if (!utf8) {
    Reply(response, {{"error", "the request's path or parameters are not valid UTF-8"}}, kBadRequest);
    // Handled ends the request with the reply just written, and no route runs. Unhandled, below,
    // lets routing go on.
    return httplib::Server::HandlerResponse::Handled;
  }
  // A chunked request has Transfer-Encoding and no Content-Length, so it must be left alone: a
  // length of 0 would contradict the body it does have.
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
    // The request itself is not const; the library hands it on as const.
    const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// A journal read returns at most this many entries unless told otherwise.
constexpr size_t kJournalReadLimit = 10000;

// A number in decimal digits only, within the range of `Number`.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  // from_chars skips no spaces and takes no plus sign. It stops at the first character that does
  // not fit, so `end` is compared with the end of the text to refuse "12x". An empty text fails as
  // well.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number from a route, such as a hardware id or a cable index.
Result<uint32_t> ParseRouteNumber(const std::string& text) {
  // The routes that use this match \d+, so the text is already all digits and the remaining way to
  // fail is size: 4294967295 is accepted, 4294967296 is not. This is why the error speaks of the
  // range.
  std::optional<uint32_t> value = ParseNumber<uint32_t>(text);
  if (!value) return Fail(Error(fmt::format("{} is out of range", text)));
  return *value;
}

// A QCU's hardware id from a route, or nothing for kEvery (every QCU).
Result<std::optional<uint32_t>> ParseRouteQcu(const std::string& text) {
  // Success with an empty optional means every QCU, which callers must keep apart from a failed
  // result.
  if (text == kEvery) return std::optional<uint32_t>();
  auto number = ParseRouteNumber(text);
  if (!number) return Fail(number.error());
  return std::optional<uint32_t>(*number);
}

// The routes that show and change a machine's description and state.
void AddOverrideRoutes(httplib::Server& server, Fleet& fleet) {
  // The handlers outlive this call. Capturing this reference gives them the fleet's own model, not
  // a local copy.
  FleetModel& model = fleet.model();

  // [^/]+ matches exactly one path segment, so this route does not also catch the longer ones
  // below it.
  server.Get(R"(/machines/([^/]+))", [&model](const httplib::Request& request, httplib::Response& response) {
    auto spec = MachineSpecOf(model, request.matches[1].str());
    // A read of an unknown machine is 404, while the changes below answer 400 for the same error.
    if (!spec) return ReplyError(response, spec.error(), kNotFound);
    Reply(response, MachineJson(*spec));
  });
  server.Post(R"(/machines/([^/]+)/override)", [&model](const httplib::Request& request, httplib::Response& response) {
    // The current description is the base that the body is read over, so it is fetched first. The
    // merged whole, not just the difference, is then handed to OverrideMachine.
    auto current = MachineSpecOf(model, request.matches[1].str());
    if (!current) return ReplyError(response, current.error());
    auto described = ParseMachineOverride(request.body, *current);
    if (!described) return ReplyError(response, described.error());
    ReplyResult(response, OverrideMachine(model, request.matches[1].str(), std::move(*described)));
  });
  // Takes a number only, not the * of the fault routes below, because the body is read over the
  // description of one particular QCU.
  server.Post(R"(/machines/([^/]+)/qcus/(\d+))",
              [&model](const httplib::Request& request, httplib::Response& response) {
                auto hw_id = ParseRouteNumber(request.matches[2].str());
                if (!hw_id) return ReplyError(response, hw_id.error());
                auto machine = MachineSpecOf(model, request.matches[1].str());
                if (!machine) return ReplyError(response, machine.error());
                auto qcu = std::find_if(machine->qcus.begin(), machine->qcus.end(),
                                        [&](const QcuSpec& spec) { return spec.hw_id == *hw_id; });
                // The QCU must be found before the body is parsed: its description is the base for
                // the override, and end() must not be dereferenced.
                if (qcu == machine->qcus.end()) {
                  return ReplyError(response, Error(fmt::format("machine {} has no QCU {}", machine->id, *hw_id)));
                }
                auto change = ParseQcuOverride(request.body, *qcu);
                if (!change) return ReplyError(response, change.error());
                ReplyResult(response, OverrideQcu(model, request.matches[1].str(), *hw_id, *change));
              });
  server.Post(R"(/machines/([^/]+)/qcus/(\d+|\*)/links/([^/]+))", [&model](const httplib::Request& request,
                                                                           httplib::Response& response) {
    // The body is parsed before the hardware id, so a request wrong in both reports the body.
    // Nothing is changed until both have been read.
    auto fault = ParseLinkFault(request.body);
    if (!fault) return ReplyError(response, fault.error());
    auto hw_id = ParseRouteQcu(request.matches[2].str());
    if (!hw_id) return ReplyError(response, hw_id.error());
    ReplyResult(response, SetQcuLinkFault(model, request.matches[1].str(), *hw_id, request.matches[3].str(), *fault));
  });
  server.Post(R"(/machines/([^/]+)/qcus/(\d+|\*)/traffic)",
              [&model](const httplib::Request& request, httplib::Response& response) {
                auto fault = ParseTrafficFault(request.body);
                if (!fault) return ReplyError(response, fault.error());
                auto hw_id = ParseRouteQcu(request.matches[2].str());
                if (!hw_id) return ReplyError(response, hw_id.error());
                ReplyResult(response, SetTrafficFault(model, request.matches[1].str(), *hw_id, *fault));
              });
  server.Post(R"(/machines/([^/]+)/qcus/(\d+|\*)/gw-traffic/([^/]+))",
              [&model](const httplib::Request& request, httplib::Response& response) {
                // The phase is part of the path, so an unknown one is answered like an unknown
                // route, with 404, and before the body is looked at.
                auto phase = ParseGwTrafficPhase(request.matches[3].str());
                if (!phase) return ReplyError(response, phase.error(), kNotFound);
                auto fault = ParseGwTrafficFault(request.body);
                if (!fault) return ReplyError(response, fault.error());
                auto hw_id = ParseRouteQcu(request.matches[2].str());
                if (!hw_id) return ReplyError(response, hw_id.error());
                ReplyResult(response, SetGwTrafficFault(model, request.matches[1].str(), *hw_id, *phase, *fault));
              });
  server.Post(R"(/machines/([^/]+)/gateway-links/([^/]+))", [&model](const httplib::Request& request,
                                                                     httplib::Response& response) {
    auto fault = ParseLinkFault(request.body);
    if (!fault) return ReplyError(response, fault.error());
    // The link name goes on as text. Its check is left to the call, whose error becomes the reply.
    ReplyResult(response, SetGatewayLinkFault(model, request.matches[1].str(), request.matches[2].str(), *fault));
  });
  server.Post(R"(/machines/([^/]+)/sync-ports/([^/]+))", [&model](const httplib::Request& request,
                                                                  httplib::Response& response) {
    auto fault = ParseSyncPortFault(request.body);
    if (!fault) return ReplyError(response, fault.error());
    ReplyResult(response, SetSyncPortFault(model, request.matches[1].str(), request.matches[2].str(), *fault));
  });
  server.Post(R"(/machines/([^/]+)/port-status)",
              [&model](const httplib::Request& request, httplib::Response& response) {
                auto change = ParsePortStatusChange(request.body);
                if (!change) return ReplyError(response, change.error());
                ReplyResult(response, SetPortStatus(model, request.matches[1].str(), change->mode, change->data));
              });

  server.Get("/cables", [&model](const httplib::Request&, httplib::Response& response) {
    Reply(response, CablesJson(CableStates(model)));
  });
  server.Post(R"(/cables/(\d+))", [&model](const httplib::Request& request, httplib::Response& response) {
    auto index = ParseRouteNumber(request.matches[1].str());
    if (!index) return ReplyError(response, index.error());
    // Fetched before parsing because a partial record in the body is completed from the cable's
    // current ones.
    auto current = CableStateOf(model, *index);
    if (!current) return ReplyError(response, current.error());
    auto change = ParseCableChange(request.body, *current);
    if (!change) return ReplyError(response, change.error());
    if (change->record) {
      // The record is set before the cable is plugged, so a cable plugged by this request already
      // has its new record. If setting it fails, the request ends here and the plug state is not
      // touched.
      if (auto set = SetCableRecord(model, *index, change->ends, *change->record); !set) {
        return ReplyError(response, set.error());
      }
    }
    // Without "plugged" there is nothing left to do, and the empty result answers success. A body
    // of {} therefore changes nothing and gets {} back.
    ReplyResult(response, change->plugged ? PlugCable(model, *index, *change->plugged) : Result<void>());
  });

  server.Post("/announce", [&fleet](const httplib::Request& request, httplib::Response& response) {
    auto announcement = ParseAnnouncement(request.body, fleet);
    if (!announcement) return ReplyError(response, announcement.error());
    // Sent on the thread that handles the request, before the reply. A failure to send is thus
    // reported to the caller.
    ReplyResult(response, SendAnnouncement(*announcement));
  });
}

// Every route, and the checks and error replies around them.
void AddControlRoutes(httplib::Server& server, Fleet& fleet) {
  server.Get("/machines", [&fleet](const httplib::Request&, httplib::Response& response) {
    Reply(response, MachineListenersJson(fleet.Machines()));
  });
  server.Post(R"(/machines/([^/]+)/stop)", [&fleet](const httplib::Request& request, httplib::Response& response) {
    ReplyResult(response, fleet.StopListener(request.matches[1].str()));
  });
  server.Post(R"(/machines/([^/]+)/start)", [&fleet](const httplib::Request& request, httplib::Response& response) {
    ReplyResult(response, fleet.StartListener(request.matches[1].str()));
  });

  server.Get("/faults", [&fleet](const httplib::Request&, httplib::Response& response) {
    // Starts as an array so that an empty table is shown as [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const FaultRuleState& state : fleet.faults().List()) list.push_back(FaultRuleJson(state));
    Reply(response, list);
  });
  server.Post("/faults", [&fleet](const httplib::Request& request, httplib::Response& response) {
    auto rule = ParseFaultRule(request.body);
    if (!rule) return ReplyError(response, rule.error());
    ReplyResult(response, fleet.SetFault(std::move(*rule)));
  });
  server.Delete("/faults", [&fleet](const httplib::Request& request, httplib::Response& response) {
    std::string machine = QueryParam(request, "machine");
    std::string method = QueryParam(request, "method");
    // Only a request with neither parameter clears the whole table. With one of them given, the
    // other goes to RemoveFault as an empty text, and a failed removal is 404.
    if (machine.empty() && method.empty()) {
      fleet.faults().Clear();
      return Reply(response, nlohmann::json::object());
    }
    auto removed = fleet.RemoveFault(machine, method);
    if (!removed) return ReplyError(response, removed.error(), kNotFound);
    Reply(response, nlohmann::json::object());
  });

  server.Get("/journal", [&fleet](const httplib::Request& request, httplib::Response& response) {
    std::string method = QueryParam(request, "method");
    JournalFilter filter{.machine = QueryParam(request, "machine"),
                         .method = CanonicalMethodName(method).value_or(method),
                         .after = 0,
                         .limit = kJournalReadLimit};
    // Serves both fields: the type to parse comes from the field passed in, with the reference
    // stripped because `out` is one. A missing parameter leaves the default set above, and
    // "limit=ten" or "after=-1" is refused.
    auto read_count = [&request](const char* key, auto& out) -> Result<void> {
      std::string text = QueryParam(request, key);
      if (text.empty()) return {};
      auto number = ParseNumber<std::remove_reference_t<decltype(out)>>(text);
      if (!number) return Fail(Error(fmt::format("{}={} is not a count", key, text)));
      out = *number;
      return {};
    };
    if (auto read = read_count("after", filter.after); !read) return ReplyError(response, read.error());
    if (auto read = read_count("limit", filter.limit); !read) return ReplyError(response, read.error());
    // Refused rather than answered with an empty list, which would look like a journal without
    // matching entries.
    if (filter.limit == 0) return ReplyError(response, Error("limit=0 reads nothing"));
    Reply(response, JournalJson(fleet.journal().Entries(filter)));
  });
  server.Get("/journal/status", [&fleet](const httplib::Request&, httplib::Response& response) {
    Reply(response, JournalStatusJson(fleet.journal().Status()));
  });
  server.Delete("/journal", [&fleet](const httplib::Request&, httplib::Response& response) {
    fleet.journal().Clear();
    Reply(response, nlohmann::json::object());
  });

  AddOverrideRoutes(server, fleet);

  server.set_pre_routing_handler(CheckRequest);
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // A route's own error already has a body and is kept. An empty one comes from a request no
    // route answered: GET /nothing becomes 404 with {"error": "no such route"}.
    if (response.body.empty()) Reply(response, {{"error", StatusText(response.status)}}, response.status);
  });
}

}  // namespace

Result<std::unique_ptr<ControlServer>> ControlServer::Start(Fleet& fleet, const std::string& host, int port) {
  // The routes are added while the server is still owned here; Bind then takes it over, so
  // `server` must not be used after that call.
  auto server = std::make_unique<httplib::Server>();
  AddControlRoutes(*server, fleet);
  const std::string address = JoinHostPort(host, std::to_string(port));
  Result<std::unique_ptr<HttpListener>> listener = HttpListener::Bind(address, std::move(server));
  if (!listener) {
    return Fail(Error::Wrap(fmt::format("control endpoint: cannot listen on {}:{}", host, port), listener.error()));
  }
  (*listener)->Serve();
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(*listener)));
}

}  // namespace qavo::yornsim
