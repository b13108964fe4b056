/*
 * Turns a list of QCUs, one set of flags and a stage into a single reset request and passes the
 * agent's answer straight to `done`.
 */
#include "yorn/partition/qcu_reset.h"

#include <utility>

#include "yorn.pb.h"

namespace qavo {

void StartQcuReset(const Context& ctx, Agent& agent, const std::vector<std::uint32_t>& hw_ids,
                   const QcuResetFlags& flags, std::uint32_t stage, Completion<bool> done) {
  yorngrpc::QcuResetRequest request;
  for (const std::uint32_t hw_id : hw_ids) {
    // The map access creates the entry, so a hardware id listed twice still gives one entry.
    yorngrpc::QcuResetRequest::QcuResetArgs& args = (*request.mutable_qcus())[hw_id];
    args.set_qcu_reset(flags.qcu_reset);
    args.set_soc_reset(flags.soc_reset);
    args.set_gsp_reset(flags.gsp_reset);
    args.set_parity_reset(flags.parity_reset);
    args.set_pelkin_reset(flags.pelkin_reset);
    args.set_reset_stage(stage);
  }
  agent.AsyncQcuReset(ctx, std::move(request), std::move(done));
}

}  // namespace qavo
