/*
 * Queries one partition's QCU attributes under a time-limited child of the caller's context and
 * passes the whole result, failures included, to JudgeAttributes for the verdict.
 */
#include "controller/placement/qcu_attributes_check.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/thread_safe_async_controller_options.h"

namespace qavo {

AttributeVerdict VerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition) {
  const Context deadline = parent.WithTimeout(kDefaultAsyncContextTimeout);
  const Result<std::vector<std::map<std::string, std::string>>> attributes =
      yorn.GetPartitionQCUAttributes(deadline, partition);
  // The query has ended, so the derived context is ended here instead of lingering until its
  // timeout.
  deadline.Cancel();
  return JudgeAttributes(attributes);
}

void StartVerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition,
                                    std::function<void(AttributeVerdict)> done) {
  const Context deadline = parent.WithTimeout(kDefaultAsyncContextTimeout);
  // The callback keeps its own `deadline` and `done`, since this function's locals may be gone
  // when it runs.
  yorn.StartGetPartitionQCUAttributes(
      deadline, partition,
      [deadline, done = std::move(done)](Result<std::vector<std::map<std::string, std::string>>> attributes) {
        deadline.Cancel();
        done(JudgeAttributes(attributes));
      });
}

}  // namespace qavo
