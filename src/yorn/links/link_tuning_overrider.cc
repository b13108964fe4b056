/*
 * Routes every tuning request to whichever tuner is installed at that moment, through one
 * process-wide object that is both the install target and the interface callers hold. Each request
 * looks the tuner up afresh, so a reference taken before an install also serves after it.
 */
#include "yorn/links/link_tuning_overrider.h"

#include <mutex>
#include <utility>

#include "yorn/links/link_tuner.h"

namespace qavo {
namespace {

class ProcessLinkTuning final : public fabric::LinkTuning {
 public:
  void Install(std::shared_ptr<fabric::LinkTuning> tuner) {
    std::lock_guard lock(mu_);
    tuner_ = std::move(tuner);
  }

  Result<fabric::LinkTuningTable> GetTuningParams(qavo::Platform platform, std::uint32_t num_qcus,
                                                  const std::vector<AgentDetails>& agents) override {
    if (Result<void> supported = CheckLinkTuningPlatform(platform); !supported) return Fail(supported.error());
    // This copy of the pointer keeps the tuner alive if another thread uninstalls it meanwhile.
    // The lock is already released, so a slow tuner does not block Install.
    std::shared_ptr<fabric::LinkTuning> tuner = Installed();
    if (!tuner) return Fail(Error("linkTuningOverrider cannot be nil"));
    return tuner->GetTuningParams(platform, num_qcus, agents);
  }

 private:
  std::shared_ptr<fabric::LinkTuning> Installed() const {
    std::lock_guard lock(mu_);
    return tuner_;
  }

  mutable std::mutex mu_;
  std::shared_ptr<fabric::LinkTuning> tuner_;  // guarded by mu_; null until installed
};

ProcessLinkTuning& Process() {
  static ProcessLinkTuning tuning;
  return tuning;
}

}  // namespace

void SetLinkTuningOverrider(std::shared_ptr<fabric::LinkTuning> tuner) { Process().Install(std::move(tuner)); }

fabric::LinkTuning& LinkTuningOverrider() { return Process(); }

}  // namespace qavo
