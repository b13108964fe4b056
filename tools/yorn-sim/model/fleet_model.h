// The state of every simulated machine and of the cables between them. One
// lock guards it all: a link's state depends on both of its ends, so an
// answer for one machine may read or change another.
//
// Thread-safety: Lock() gives exclusive access for the life of the returned
// handle; size(), id(), IndexOf() and started() read what never changes and
// need no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn-sim/model/cabling.h"
#include "yorn-sim/model/machine_state.h"

namespace qavo::yornsim {

class FleetModel {
 public:
  // `spec` must have passed Validate.
  explicit FleetModel(const FleetSpec& spec);

  // Exclusive access to the state while it lives.
  class Access {
   public:
    MachineState& machine(size_t index) { return model_->machines_[index]; }
    Cabling& cabling() { return model_->cabling_; }
    size_t size() const { return model_->machines_.size(); }

   private:
    friend class FleetModel;
    explicit Access(FleetModel& model) : lock_(model.mu_), model_(&model) {}

    std::unique_lock<std::mutex> lock_;
    FleetModel* model_;
  };

  Access Lock() { return Access(*this); }

  size_t size() const { return ids_.size(); }
  const std::string& id(size_t index) const { return ids_[index]; }
  std::optional<size_t> IndexOf(std::string_view id) const;
  // When the fleet started; the machines' uptimes count from here.
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  const std::vector<std::string> ids_;
  const std::map<std::string, size_t, std::less<>> index_;
  const std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  std::vector<MachineState> machines_;
  Cabling cabling_;
};

}  // namespace qavo::yornsim
