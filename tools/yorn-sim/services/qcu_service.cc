/*
 * Drives the bring-up of one machine's QCUs and their links. Calls that treat their items alike go
 * through ForEachQcu or ForEachLink, which finish the checks before the first change; Configure
 * and Reset make the same two passes by hand, because each QCU brings its own arguments. The
 * handlers share the QcuState and QcuLinkState records and hold the fleet lock across checks and
 * writes. Training needs a configured QCU and Ready a training one, unless ForceConfigState has
 * set the state directly.
 */
#include "yorn-sim/services/qcu_service.h"

#include <functional>

#include <fmt/format.h>

#include "yorn-sim/model/link_model.h"

namespace qavo::yornsim {
namespace {

using QcuCheck = std::function<Result<void>(uint32_t hw_id, QcuState& qcu)>;

// Training and ready count as configured too, so Training can be repeated, and LinkConfigure can
// change a link, on a QCU that is already ready. The started state of a reset under way does not
// count.
bool IsConfigured(const QcuState& qcu) {
  return qcu.config_state == yorngrpc::CONFIGURE_STATE_CONFIGURED ||
         qcu.config_state == yorngrpc::CONFIGURE_STATE_LINK_TRAINING ||
         qcu.config_state == yorngrpc::CONFIGURE_STATE_READY;
}

// The QCU `hw_id` of `machine`, which must exist and, unless `attached` is
// false, be attached.
Result<QcuState*> QcuOf(MachineState& machine, uint32_t hw_id, bool attached = true) {
  QcuState* qcu = machine.FindQcu(hw_id);
  if (qcu == nullptr) return Fail(CallError(grpc::NOT_FOUND, fmt::format("no QCU with hardware id {}", hw_id)));
  // Existence is tested first, so an unknown id answers NOT_FOUND whatever `attached` says. The
  // pointer returned belongs to the machine's state and is used under the caller's lock.
  if (attached && qcu->attach_state != yorngrpc::QCUStatus::ATTACH_STATE_ATTACHED) {
    return Fail(CallError(grpc::FAILED_PRECONDITION, fmt::format("QCU {} is not attached", hw_id)));
  }
  return qcu;
}

// Has the shape of a QcuCheck, so either loop helper can take it. The request itself is well
// formed and merely comes at the wrong time, hence FAILED_PRECONDITION rather than
// INVALID_ARGUMENT.
Result<void> MustBeConfigured(uint32_t hw_id, const QcuState& qcu) {
  if (IsConfigured(qcu)) return {};
  return Fail(CallError(grpc::FAILED_PRECONDITION, fmt::format("QCU {} is not configured", hw_id)));
}

// Turns a link id into the index used for QcuState::links. The apply steps look the same id up
// again and dereference the result directly, which relies on this check having passed.
Result<int> LinkOf(uint32_t hw_id, const std::string& id) {
  std::optional<int> link = QcuLinkIndex(id);
  if (!link) return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("QCU {}: no link {}", hw_id, id)));
  return *link;
}

// Checks every QCU of `hw_ids` with `check` and only then applies `apply` to
// each, so that a refused request changes nothing.
template <typename HwIds, typename Apply>
Result<void> ForEachQcu(MachineState& machine, const HwIds& hw_ids, const QcuCheck& check, Apply apply,
                        bool attached = true) {
  // The first id that fails decides the answer, and later ones are not looked at. An empty list
  // succeeds without changing anything.
  for (uint32_t hw_id : hw_ids) {
    auto qcu = QcuOf(machine, hw_id, attached);
    if (!qcu) return Fail(qcu.error());
    if (auto checked = check(hw_id, **qcu); !checked) return checked;
  }
  // FindQcu cannot return null here, as the first pass found each id and the caller still holds
  // the lock. An id listed twice is applied twice: Training with ids 4 and 4 adds two attempts to
  // each enabled link of QCU 4.
  for (uint32_t hw_id : hw_ids) apply(*machine.FindQcu(hw_id));
  return {};
}

// For calls whose one demand on the QCU is what QcuOf already tests.
Result<void> NoCheck(uint32_t, QcuState&) { return {}; }

// The link id of an item of a per-link request.
// NOLINTNEXTLINE(bugprone-return-const-ref-from-parameter): an identifier item is its own id, read while it lives
const std::string& LinkIdOf(const std::string& id) { return id; }
// With these overloads ForEachLink can take bare ids, link configurations or link states as its
// items.
const std::string& LinkIdOf(const yorngrpc::QcuLinkConfig& config) { return config.id(); }
const std::string& LinkIdOf(const yorngrpc::QcuLinkState& state) { return state.link_id(); }

// A function object with a generic parameter, because the item type differs between callers: a
// configuration in LinkConfigure, an id in LinkTeardown.
struct NoLinkCheck {
  Result<void> operator()(const auto&, int, const QcuLinkState&) const { return {}; }
};

// The per-link requests: checks QCU `hw_id` with `check_qcu` (it must exist
// and, unless `attached` is false, be attached), then the link of every item
// of `items` with `check_link` (item, link index, link), and only then
// applies `apply` (item, link, QCU) to each, so that a refused request
// changes nothing.
template <typename Items, typename CheckLink, typename Apply>
Result<void> ForEachLink(MachineState& machine, uint32_t hw_id, const Items& items, const QcuCheck& check_qcu,
                         CheckLink check_link, Apply apply, bool attached = true) {
  // The QCU is checked even when `items` is empty, so such a request can still be refused; if it
  // passes, nothing changes.
  auto qcu = QcuOf(machine, hw_id, attached);
  if (!qcu) return Fail(qcu.error());
  if (auto checked = check_qcu(hw_id, **qcu); !checked) return checked;
  for (const auto& item : items) {
    auto link = LinkOf(hw_id, LinkIdOf(item));
    if (!link) return Fail(link.error());
    // The check sees the link as it was before the request, since no item has been applied yet.
    if (auto checked = check_link(item, *link, (*qcu)->links[*link]); !checked) return checked;
  }
  // The QCU pointer from the first pass stays in use, which is sound while the caller keeps the
  // lock. Items are applied in request order, so for a link named twice the later item has the
  // last word.
  for (const auto& item : items) apply(item, (*qcu)->links[*QcuLinkIndex(LinkIdOf(item))], **qcu);
  return {};
}

// Does not touch the links' attempts, which keep counting across resets, nor the QCU's
// last_config.
void ResetLinks(QcuState& qcu) {
  for (QcuLinkState& link : qcu.links) {
    link.enabled = false;
    link.phase = LinkPhase::kDisabled;
    link.trained_polls = 0;
  }
}

// Enabling takes the link back to kConfigured from any phase, so one that was training or ready
// has to train again. Callers that must not disturb a running link compare `enabled` first, as
// SetLinkState does.
void ConfigureLink(QcuLinkState& link, bool enabled) {
  link.enabled = enabled;
  link.phase = enabled ? LinkPhase::kConfigured : LinkPhase::kDisabled;
  link.trained_polls = 0;
}

// One training attempt of the link.
void StartTraining(QcuLinkState& link) {
  // Does not look at `enabled` itself; both callers make sure that the link is enabled. Clearing
  // trained_polls keeps progress of an earlier attempt from counting towards this one.
  link.phase = LinkPhase::kTraining;
  link.trained_polls = 0;
  ++link.attempts;
}

}  // namespace

// Passes attached=false, since the default would refuse the very QCUs this call is for. Attaching
// a QCU that is attached already succeeds and changes nothing.
grpc::ServerUnaryReactor* QcuServiceImpl::Attach(grpc::CallbackServerContext*,
                                                 const yorngrpc::QcuAttachRequest* request,
                                                 yorngrpc::QcuAttachReply* reply) {
  return Serve("QcuService/Attach", request, reply, [this](const yorngrpc::QcuAttachRequest& in, auto&) {
    auto fleet = Lock();
    return ForEachQcu(
        fleet.machine(machine_index()), in.qcu_hw_ids(), NoCheck,
        [](QcuState& qcu) { qcu.attach_state = yorngrpc::QCUStatus::ATTACH_STATE_ATTACHED; }, /*attached=*/false);
  });
}

// Afterwards Configure, Training, Ready, Reset, Teardown and the link calls refuse the QCU until
// it is attached again. SetLinkState and ForceConfigState still reach it.
grpc::ServerUnaryReactor* QcuServiceImpl::Detach(grpc::CallbackServerContext*,
                                                 const yorngrpc::QcuDetachRequest* request,
                                                 yorngrpc::QcuDetachReply* reply) {
  return Serve("QcuService/Detach", request, reply, [this](const yorngrpc::QcuDetachRequest& in, auto&) {
    auto fleet = Lock();
    // Detaching leaves the configuration as it is.
    return ForEachQcu(
        fleet.machine(machine_index()), in.qcu_hw_ids(), NoCheck,
        [](QcuState& qcu) { qcu.attach_state = yorngrpc::QCUStatus::ATTACH_STATE_DETACHED; }, /*attached=*/false);
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::Configure(grpc::CallbackServerContext*,
                                                    const yorngrpc::QcuConfigureRequest* request,
                                                    yorngrpc::QcuConfigureReply* reply) {
  return Serve("QcuService/Configure", request, reply,
               [this](const yorngrpc::QcuConfigureRequest& in, auto&) -> Result<void> {
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 // The first pass covers each QCU and each of its links, so a bad link id in the
                 // last entry leaves the first QCU unchanged too.
                 for (const yorngrpc::QcuConfig& config : in.qcus()) {
                   auto qcu = QcuOf(machine, config.qcu_hw_id());
                   if (!qcu) return Fail(qcu.error());
                   for (const yorngrpc::QcuLinkConfig& link : config.links()) {
                     if (auto found = LinkOf(config.qcu_hw_id(), link.id()); !found) return Fail(found.error());
                   }
                 }
                 for (const yorngrpc::QcuConfig& config : in.qcus()) {
                   QcuState& qcu = *machine.FindQcu(config.qcu_hw_id());
                   // The whole message is kept, not just the link settings; LinkConfigure later
                   // updates its link entries in place.
                   qcu.last_config = config;
                   qcu.config_state = yorngrpc::CONFIGURE_STATE_CONFIGURED;
                   // Links the configuration leaves out stay disabled.
                   ResetLinks(qcu);
                   for (const yorngrpc::QcuLinkConfig& link : config.links()) {
                     // Must follow ResetLinks, which would otherwise disable the links again. With
                     // links 0 and 2 listed as enabled, these two end in kConfigured and the rest
                     // in kDisabled. For a QCU listed twice, the later entry wins.
                     ConfigureLink(qcu.links[*QcuLinkIndex(link.id())], link.enabled());
                   }
                 }
                 return {};
               });
}

grpc::ServerUnaryReactor* QcuServiceImpl::Training(grpc::CallbackServerContext*,
                                                   const yorngrpc::QcuTrainingRequest* request,
                                                   yorngrpc::QcuTrainingReply* reply) {
  return Serve("QcuService/Training", request, reply, [this](const yorngrpc::QcuTrainingRequest& in, auto&) {
    auto fleet = Lock();
    // Also accepts a QCU that is training or ready, and then starts over: each enabled link goes
    // back to kTraining with trained_polls at 0 and one more attempt. Disabled links are skipped.
    return ForEachQcu(fleet.machine(machine_index()), in.qcu_hw_ids(), MustBeConfigured, [](QcuState& qcu) {
      qcu.config_state = yorngrpc::CONFIGURE_STATE_LINK_TRAINING;
      for (QcuLinkState& link : qcu.links) {
        if (link.enabled) StartTraining(link);
      }
    });
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::Ready(grpc::CallbackServerContext*, const yorngrpc::QcuReadyRequest* request,
                                                yorngrpc::QcuReadyReply* reply) {
  return Serve("QcuService/Ready", request, reply, [this](const yorngrpc::QcuReadyRequest& in, auto&) {
    auto fleet = Lock();
    size_t machine = machine_index();
    // A QCU becomes ready once it trains and every link it uses has trained.
    QcuCheck trained = [&](uint32_t hw_id, QcuState& qcu) -> Result<void> {
      // The ready state is accepted too, so a repeated Ready succeeds as long as the enabled links
      // still count as trained.
      if (qcu.config_state != yorngrpc::CONFIGURE_STATE_LINK_TRAINING &&
          qcu.config_state != yorngrpc::CONFIGURE_STATE_READY) {
        return Fail(CallError(grpc::FAILED_PRECONDITION, fmt::format("QCU {} is not training", hw_id)));
      }
      for (int link = 0; link < kQcuLinksPerQcu; ++link) {
        // Disabled links do not hold the QCU back, and one without any enabled link passes at
        // once. QcuLinkTrained gets the whole fleet and a link address rather than the link record
        // alone.
        if (qcu.links[link].enabled && !QcuLinkTrained(fleet, {machine, {hw_id, link}})) {
          return Fail(CallError(grpc::FAILED_PRECONDITION,
                                fmt::format("QCU {}: link {} has not trained", hw_id, kQcuLinkIds[link])));
        }
      }
      return {};
    };
    // Changes the QCU's state and leaves the link phases alone; LinkTrainingFinalise is the call
    // that sets a link to kReady. One untrained link in the request keeps all its QCUs from
    // becoming ready.
    return ForEachQcu(fleet.machine(machine), in.qcu_hw_ids(), trained,
                      [](QcuState& qcu) { qcu.config_state = yorngrpc::CONFIGURE_STATE_READY; });
  });
}

// Sets the state directly, past the order the other calls keep, and works on a detached QCU.
// Links, last_config and the reset stage stay as they are, so a QCU forced to training passes the
// state test in Ready but its enabled links must still have trained.
grpc::ServerUnaryReactor* QcuServiceImpl::ForceConfigState(grpc::CallbackServerContext*,
                                                           const yorngrpc::QcuForceConfigStateRequest* request,
                                                           yorngrpc::QcuForceConfigStateReply* reply) {
  return Serve("QcuService/ForceConfigState", request, reply,
               [this](const yorngrpc::QcuForceConfigStateRequest& in, auto&) -> Result<void> {
                 auto fleet = Lock();
                 auto qcu = QcuOf(fleet.machine(machine_index()), in.qcu_hw_id(), /*attached=*/false);
                 if (!qcu) return Fail(qcu.error());
                 (*qcu)->config_state = in.config_state();
                 return {};
               });
}

// Runs a reset in stages, one call per stage, with next_reset_stage remembering how far each QCU
// has come. With three stages, stage 0 sets it to 1, stage 1 sets it to 2, and stage 2 leaves the
// QCU unconfigured and sets it back to 0. The first two calls report more stages, the third does
// not.
grpc::ServerUnaryReactor* QcuServiceImpl::Reset(grpc::CallbackServerContext*, const yorngrpc::QcuResetRequest* request,
                                                yorngrpc::QcuResetReply* reply) {
  return Serve("QcuService/Reset", request, reply,
               [this](const yorngrpc::QcuResetRequest& in, yorngrpc::QcuResetReply& out) -> Result<void> {
                 auto fleet = Lock();
                 MachineState& machine = fleet.machine(machine_index());
                 uint32_t stages = machine.spec.reset_stages;
                 // A QCU with no reset under way takes the stages past its
                 // own last one as no-ops: the controller sends every stage
                 // to every machine while any machine has more.
                 auto past_the_end = [stages](const QcuState& qcu, uint32_t stage) {
                   return qcu.next_reset_stage == 0 && stage >= stages;
                 };
                 for (const auto& [hw_id, args] : in.qcus()) {
                   auto qcu = QcuOf(machine, hw_id);
                   if (!qcu) return Fail(qcu.error());
                   uint32_t stage = args.reset_stage();
                   uint32_t expected = (*qcu)->next_reset_stage;
                   // Stage 0 is accepted at any point and restarts a reset under way. Any other
                   // stage must be the expected one: after stage 0 of three, stage 2 is refused
                   // with expected stage 1. An idle QCU refuses stage 1 of three as well, as it
                   // expects 0.
                   if (stage != 0 && stage != expected && !past_the_end(**qcu, stage)) {
                     return Fail(CallError(grpc::FAILED_PRECONDITION,
                                           fmt::format("QCU {}: reset stage {} out of order, expected stage {}", hw_id,
                                                       stage, expected)));
                   }
                 }
                 bool more = false;
                 for (const auto& [hw_id, args] : in.qcus()) {
                   QcuState& qcu = *machine.FindQcu(hw_id);
                   // A skipped QCU keeps its state and adds nothing to `more`. The test still sees
                   // the stage from before this request, as a map holds each hardware id once.
                   if (past_the_end(qcu, args.reset_stage())) continue;
                   ResetLinks(qcu);
                   // Stages count from 0, so the last is stages - 1: with three, stage 1 gives 2 <
                   // 3 and goes on, stage 2 gives 3 < 3 and ends the reset.
                   if (args.reset_stage() + 1 < stages) {
                     qcu.config_state = yorngrpc::CONFIGURE_STATE_STARTED;
                     qcu.next_reset_stage = args.reset_stage() + 1;
                     more = true;
                   } else {
                     qcu.config_state = yorngrpc::CONFIGURE_STATE_UNCONFIGURED;
                     qcu.next_reset_stage = 0;
                   }
                 }
                 // True as soon as one QCU of the request has a stage left, even if others have
                 // finished.
                 out.set_has_more_reset_stages(more);
                 return {};
               });
}

grpc::ServerUnaryReactor* QcuServiceImpl::Teardown(grpc::CallbackServerContext*,
                                                   const yorngrpc::QcuTeardownRequest* request,
                                                   yorngrpc::QcuTeardownReply* reply) {
  return Serve("QcuService/Teardown", request, reply, [this](const yorngrpc::QcuTeardownRequest& in, auto&) {
    auto fleet = Lock();
    // Undoes the configuration in one step and also ends a staged reset, so the next one starts at
    // stage 0. The QCU stays attached, and last_config is kept.
    return ForEachQcu(fleet.machine(machine_index()), in.qcu_hw_ids(), NoCheck, [](QcuState& qcu) {
      qcu.config_state = yorngrpc::CONFIGURE_STATE_UNCONFIGURED;
      qcu.next_reset_stage = 0;
      ResetLinks(qcu);
    });
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::LinkConfigure(grpc::CallbackServerContext*,
                                                        const yorngrpc::QcuLinkConfigureRequest* request,
                                                        yorngrpc::QcuLinkConfigureReply* reply) {
  return Serve("QcuService/LinkConfigure", request, reply, [this](const yorngrpc::QcuLinkConfigureRequest& in, auto&) {
    auto fleet = Lock();
    return ForEachLink(fleet.machine(machine_index()), in.qcu_hw_id(), in.links(), MustBeConfigured, NoLinkCheck{},
                       [](const yorngrpc::QcuLinkConfig& config, QcuLinkState& link, QcuState& qcu) {
                         ConfigureLink(link, config.enabled());
                         // ForceConfigState can make a QCU count as configured before any
                         // Configure has stored a message, so last_config may be empty. The link
                         // itself is already set by then.
                         if (!qcu.last_config) return;
                         // Keeps the stored configuration in step with the link by replacing the
                         // entry with the same id. A link that last_config does not list gets no
                         // entry.
                         for (yorngrpc::QcuLinkConfig& kept : *qcu.last_config->mutable_links()) {
                           if (kept.id() == config.id()) kept = config;
                         }
                       });
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::LinkTrainingInitialise(
    grpc::CallbackServerContext*, const yorngrpc::QcuLinkTrainingInitialiseRequest* request,
    yorngrpc::QcuLinkTrainingInitialiseReply* reply) {
  return Serve(
      "QcuService/LinkTrainingInitialise", request, reply,
      [this](const yorngrpc::QcuLinkTrainingInitialiseRequest& in, auto&) {
        auto fleet = Lock();
        uint32_t hw_id = in.qcu_hw_id();
        // StartTraining does not test this itself, so the check must refuse disabled links. The
        // QCU's own config_state is neither tested nor changed, which lets single links be
        // retrained while the QCU is ready.
        auto enabled = [hw_id](const std::string& id, int, const QcuLinkState& link) -> Result<void> {
          if (link.enabled) return {};
          return Fail(CallError(grpc::FAILED_PRECONDITION, fmt::format("QCU {}: link {} is not enabled", hw_id, id)));
        };
        return ForEachLink(fleet.machine(machine_index()), hw_id, in.link_ids(), NoCheck, enabled,
                           [](const std::string&, QcuLinkState& link, QcuState&) { StartTraining(link); });
      });
}

grpc::ServerUnaryReactor* QcuServiceImpl::LinkTrainingFinalise(grpc::CallbackServerContext*,
                                                               const yorngrpc::QcuLinkTrainingFinaliseRequest* request,
                                                               yorngrpc::QcuLinkTrainingFinaliseReply* reply) {
  return Serve(
      "QcuService/LinkTrainingFinalise", request, reply,
      [this](const yorngrpc::QcuLinkTrainingFinaliseRequest& in, auto&) {
        auto fleet = Lock();
        uint32_t hw_id = in.qcu_hw_id();
        size_t machine = machine_index();
        // The counterpart of LinkTrainingInitialise: a link may become kReady only once
        // QcuLinkTrained confirms it. The references captured here stay valid, because ForEachLink
        // runs the check before this handler returns and drops the lock.
        auto trained = [&](const std::string& id, int link, const QcuLinkState&) -> Result<void> {
          if (QcuLinkTrained(fleet, {machine, {hw_id, link}})) return {};
          return Fail(CallError(grpc::FAILED_PRECONDITION, fmt::format("QCU {}: link {} has not trained", hw_id, id)));
        };
        return ForEachLink(fleet.machine(machine), hw_id, in.link_ids(), NoCheck, trained,
                           [](const std::string&, QcuLinkState& link, QcuState&) { link.phase = LinkPhase::kReady; });
      });
}

grpc::ServerUnaryReactor* QcuServiceImpl::LinkTeardown(grpc::CallbackServerContext*,
                                                       const yorngrpc::QcuLinkTeardownRequest* request,
                                                       yorngrpc::QcuLinkTeardownReply* reply) {
  return Serve("QcuService/LinkTeardown", request, reply, [this](const yorngrpc::QcuLinkTeardownRequest& in, auto&) {
    auto fleet = Lock();
    // Tearing down means disabling: the phase becomes kDisabled and trained_polls 0. A link that
    // is already disabled is accepted, and the other links and the QCU's config_state stay as they
    // are.
    return ForEachLink(fleet.machine(machine_index()), in.qcu_hw_id(), in.link_ids(), NoCheck, NoLinkCheck{},
                       [](const std::string&, QcuLinkState& link, QcuState&) { ConfigureLink(link, false); });
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::SetLinkState(grpc::CallbackServerContext*,
                                                       const yorngrpc::QcuLinkStateRequest* request,
                                                       yorngrpc::QcuLinkStateReply* reply) {
  return Serve("QcuService/SetLinkState", request, reply, [this](const yorngrpc::QcuLinkStateRequest& in, auto&) {
    auto fleet = Lock();
    uint32_t hw_id = in.qcu_hw_id();
    // Accepts the two states that map onto `enabled` and refuses any other number, which the apply
    // step would otherwise take as a request to disable.
    auto known_state = [hw_id](const yorngrpc::QcuLinkState& state, int, const QcuLinkState&) -> Result<void> {
      if (state.state() == yorngrpc::QCUStatus::LINK_ENABLE_STATE_ENABLED ||
          state.state() == yorngrpc::QCUStatus::LINK_ENABLE_STATE_DISABLED) {
        return {};
      }
      return Fail(CallError(grpc::INVALID_ARGUMENT, fmt::format("QCU {}: link {}: no enable state {}", hw_id,
                                                                state.link_id(), static_cast<int>(state.state()))));
    };
    return ForEachLink(
        fleet.machine(machine_index()), hw_id, in.link_states(), NoCheck, known_state,
        [](const yorngrpc::QcuLinkState& state, QcuLinkState& link, QcuState&) {
          bool enable = state.state() == yorngrpc::QCUStatus::LINK_ENABLE_STATE_ENABLED;
          // Acts on a real change only, since ConfigureLink would throw a running link back. A
          // link in kTraining with trained_polls 2 keeps both when asked to be enabled; asked to
          // be disabled, it goes to kDisabled and 0.
          if (enable != link.enabled) ConfigureLink(link, enable);
        },
        /*attached=*/false);
  });
}

grpc::ServerUnaryReactor* QcuServiceImpl::GetQCUStatus(grpc::CallbackServerContext*,
                                                       const yorngrpc::QCUStatusRequest* request,
                                                       yorngrpc::QCUStatusReply* reply) {
  return Serve("QcuService/GetQCUStatus", request, reply, [this](const auto&, yorngrpc::QCUStatusReply& out) {
    auto fleet = Lock();
    MachineState& machine = fleet.machine(machine_index());
    for (size_t i = 0; i < machine.qcus.size(); ++i) {
      // machine.qcus and spec.qcus are parallel: index i means the same QCU in both, so they must
      // keep the same order and length. The id comes from the spec, the changing state from
      // machine.qcus.
      uint32_t hw_id = machine.spec.qcus[i].hw_id;
      yorngrpc::QCUStatus& status = *out.add_qcus();
      status.set_qcu_hw_id(hw_id);
      status.mutable_status()->set_attach_state(
          static_cast<yorngrpc::QCUStatus::QCUAttachState>(machine.qcus[i].attach_state));
      status.mutable_status()->set_config_state(static_cast<yorngrpc::QCUConfigureState>(machine.qcus[i].config_state));
      // Disabled links are reported as well, so each QCU has kQcuLinksPerQcu entries, in index
      // order.
      for (int link = 0; link < kQcuLinksPerQcu; ++link) {
        *status.add_links() = ReportQcuLink(fleet, {machine_index(), {hw_id, link}});
      }
    }
    return grpc::Status::OK;
  });
}

}  // namespace qavo::yornsim
