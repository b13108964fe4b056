/*
 * Computes single entries of the QCU and gateway sync patterns from a group size and an index,
 * without storing a pattern. Signals left unset keep the message's defaults, so a group of one QCU
 * and a chain of one gateway give empty entries. The halves and remainders assume power-of-two
 * sizes.
 */
#include "fabric/sync/kep_native_groups.h"

#include "fabric/sync/sync_configs.h"

namespace qavo::fabric::sync {

yorngrpc::QcuSyncConfig::QcuSyncGroupConfig GroupEntry(std::uint32_t n, std::uint32_t index, ScaleOutSignal signal) {
  yorngrpc::QcuSyncConfig::QcuSyncGroupConfig group;
  if (n == 2) {
    group.set_c(index == 0 ? yorngrpc::SD_INPUT : yorngrpc::SD_OUTPUT);
  } else if (n == 4) {
    switch (index) {
      case 0:
        group.set_c(yorngrpc::SD_INPUT);
        group.set_d(yorngrpc::SD_OUTPUT);
        break;
      case 2:
        group.set_c(yorngrpc::SD_INPUT);
        group.set_d(yorngrpc::SD_INPUT);
        break;
      default:
        group.set_c(yorngrpc::SD_OUTPUT);
        break;
    }
  } else if (n >= 8) {
    // With n = 8, QCUs 1, 3, 5 and 7 output c; 2 and 6 take c and output d; 0 and 4 take both. QCU
    // 4 then has the scale-out signal as input and QCU 0 as output.
    if (index % 2 == 1) {
      group.set_c(yorngrpc::SD_OUTPUT);
    } else if (index % 4 == 2) {
      group.set_c(yorngrpc::SD_INPUT);
      group.set_d(yorngrpc::SD_OUTPUT);
    } else {
      group.set_c(yorngrpc::SD_INPUT);
      group.set_d(yorngrpc::SD_INPUT);
      const yorngrpc::SyncDirection scale_out = index == n / 2 ? yorngrpc::SD_INPUT : yorngrpc::SD_OUTPUT;
      if (signal == ScaleOutSignal::kA) {
        group.set_a(scale_out);
      } else {
        group.set_b(scale_out);
      }
    }
  }
  return group;
}

std::uint32_t ChainLength(std::uint32_t n) { return n <= kNumQcusPerQcum ? 1 : n / kNumQcusPerQcum; }

yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup ChainEntry(std::uint32_t n, std::uint32_t gateway) {
  yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup group;
  if (n <= kNumQcusPerQcum) return group;
  const std::uint32_t gateways = n / kNumQcusPerQcum;
  const std::uint32_t master = 2 * gateways / 4;  // the gateway serving QCU n/2
  if (gateway == master) group.mutable_sync_master_id()->set_qcu(n / 2 % kNumQcusPerQcum);
  // The ends of the chain leave their outer side unset. With n = 16 the master is gateway 2:
  // gateways 0 and 1 output north, gateway 3 outputs south, and gateway 2 takes both sides as
  // inputs.
  if (gateway + 1 != gateways) group.set_north(gateway < master ? yorngrpc::SD_OUTPUT : yorngrpc::SD_INPUT);
  if (gateway != 0) group.set_south(gateway <= master ? yorngrpc::SD_INPUT : yorngrpc::SD_OUTPUT);
  return group;
}

}  // namespace qavo::fabric::sync
