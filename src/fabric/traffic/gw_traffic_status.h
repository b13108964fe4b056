// The judgement of a gateway traffic run, one phase at a time: what one
// agent reported for its QCUs (GwTrafficStatus), and the statuses of both
// agents of a machine pair for the same phase (GwTrafficStatusPair).
//
// A phase is over when no QCU is RUNNING any more, and it succeeded when no
// QCU failed; every QCU that is not SUCCESS failed, and in the run phase so
// did one whose output is not the measurement document. The failure texts
// and the log form put every line feed of an agent's output or error as a
// backslash and an "n", so that each stays on one line.
//
// Thread-safety: immutable values; any method may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
class GwTrafficStatusReply;
class GwTrafficStatusReply_Status;
}  // namespace yorngrpc

namespace qavo::fabric {

// QCU hardware id -> why that QCU failed.
using GwTrafficFailedQcus = std::map<std::uint32_t, std::string>;

// One agent's status as the log shows it: the phase ("configure" or "run")
// and, by hardware id in decimal, the QCU's "state", "output" and "error".
struct GwTrafficLogMap {
  std::string type;
  std::map<std::string, std::map<std::string, std::string>> status;
};

// "map[status:map[...] type:...]", the keys in order as every logged map.
std::string ValueText(const GwTrafficLogMap& map);

// `text` with every line feed written as a backslash and an "n".
std::string EscapeLineFeeds(std::string_view text);

class GwTrafficStatus {
 public:
  using QcuStatus = yorngrpc::GwTrafficStatusReply_Status;

  virtual ~GwTrafficStatus() = default;

  // No QCU is RUNNING; true when the agent reported no QCU.
  bool Completed() const;
  GwTrafficFailedQcus FailedQcus() const;
  bool Success() const { return FailedQcus().empty(); }
  bool Failure() const { return !Success(); }
  GwTrafficLogMap LogMap() const;

 protected:
  // `reply` is never null.
  GwTrafficStatus(std::string_view phase, std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply);

  const yorngrpc::GwTrafficStatusReply& reply() const { return *reply_; }

  // Why a QCU that reports SUCCESS failed all the same; empty when it did
  // not.
  virtual std::string SuccessFailure(const QcuStatus& status) const = 0;

 private:
  std::string_view phase_;  // "configure" or "run": the texts' first word
  std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply_;
};

// The configure phase of QCUs 0 to 3: SUCCESS is success.
class GwTrafficConfigureStatus final : public GwTrafficStatus {
 public:
  explicit GwTrafficConfigureStatus(std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply);

 private:
  std::string SuccessFailure(const QcuStatus& status) const override;
};

// The run phase of the receiving QCU, whose output is the measurement
// document.
class GwTrafficRunStatus final : public GwTrafficStatus {
 public:
  explicit GwTrafficRunStatus(std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply);

  // Whether the output parses as the measurement document: "no statuses
  // found" without any QCU. The run asks for one QCU; an agent that reports
  // several has each one's output parsed, and the first that does not parse,
  // in hardware id order, is the error.
  Result<void> ParsableJSON() const;

 private:
  std::string SuccessFailure(const QcuStatus& status) const override;
};

// The X and Y statuses of one phase; both null before the first poll.
struct GwTrafficStatusPair {
  std::shared_ptr<const GwTrafficStatus> x_agent;
  std::shared_ptr<const GwTrafficStatus> y_agent;

  struct FailedQcusPair {
    GwTrafficFailedQcus x_agent;
    GwTrafficFailedQcus y_agent;
  };

  // A pair with a missing status is neither completed nor successful, and
  // has no failed QCU and no log form on that side.
  bool Completed() const;
  FailedQcusPair FailedQcus() const;
  bool Success() const;
  bool Failure() const { return !Success(); }
  // "xagent" and "yagent" -> the two log forms.
  std::map<std::string, GwTrafficLogMap> LogMap() const;
};

}  // namespace qavo::fabric
