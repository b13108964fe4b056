// OsfpPort is one OSFP cage of one machine, with the cable data last read
// from it and the result of the last check of that data; OsfpConnection is
// one expected cable, two cages. The link tuning, the cabling test, cluster
// discovery and the cabling graph read and check cages from several tasks.
//
// Copies of a port share its cached data and error (and the lock that
// guards them): a check made through one copy is seen through all.
//
// Thread-safety: every method may be called from any thread; the cache is
// read and written under the port's lock. The cached records are never
// changed after parsing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "model/agent_id.h"

namespace qavo::fabric {

class OsfpPort {
 public:
  OsfpPort(qavo::AgentID agent, yorngrpc::OSFPPort port);

  qavo::AgentID agent_id;
  yorngrpc::OSFPPort port_id;

  // "agent:chassis [GW-Link]" for a gateway cage, "agent:chassis
  // [QCU-Link]" otherwise, the closing bracket preceded by " - <error>"
  // when a check failed.
  std::string String() const;
  // The cage's chassis number (link_tables.h).
  int ChassisEnum() const;

  void UpdateEEPROMDataCache(std::shared_ptr<const OsfpPortCableDataJSON> data);
  // Null when no data was stored.
  std::shared_ptr<const OsfpPortCableDataJSON> FetchCachedEEPROMData() const;
  void UpdateCachedError(std::optional<Error> err);
  std::optional<Error> FetchCachedError() const;

  // Whether the cached cable data is usable; when not, the reason becomes
  // the cached error, else the cached error is cleared. A port without data
  // fails with "no cable data".
  bool Verify();

 private:
  struct Cache {
    std::mutex mu;
    std::shared_ptr<const OsfpPortCableDataJSON> data;  // guarded by mu
    std::optional<Error> error;                         // guarded by mu
  };
  std::shared_ptr<Cache> cache_;  // never null; shared by copies
};

struct OsfpConnection {
  OsfpPort x;
  OsfpPort y;

  // Checks both ends (both caches updated), and whether they read the same
  // cable: "X <--> Y (passed)" or "(failed)" with the ends' texts.
  std::pair<bool, std::string> Verify();
};

}  // namespace qavo::fabric
