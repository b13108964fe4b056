#include "controller/placement/qcu_attributes_check.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "controller/thread_safe_async_controller_options.h"

namespace qavo {
namespace {

constexpr std::string_view kErrorStateAttribute = "qcu error state";
constexpr std::string_view kNoErrors = "no errors";

// The verdict on the attribute tables of a partition's QCUs.
AttributeVerdict JudgeAttributes(const Result<std::vector<std::map<std::string, std::string>>>& attributes) {
  if (!attributes) return {true, attributes.error()};
  for (const std::map<std::string, std::string>& qcu : *attributes) {
    const auto state = qcu.find(std::string(kErrorStateAttribute));
    if (state == qcu.end()) return {true, Error(fmt::format("qcu attribute '{}' not found", kErrorStateAttribute))};
    if (state->second != kNoErrors) return {false, Error(fmt::format("qcu is in error state: {}", state->second))};
  }
  return {};
}

}  // namespace

AttributeVerdict VerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition) {
  const Context deadline = parent.WithTimeout(kDefaultAsyncContextTimeout);
  const Result<std::vector<std::map<std::string, std::string>>> attributes =
      yorn.GetPartitionQCUAttributes(deadline, partition);
  deadline.Cancel();
  return JudgeAttributes(attributes);
}

void StartVerifyPartitionAttributes(const Context& parent, Yorn& yorn, const fabric::Partition& partition,
                                    std::function<void(AttributeVerdict)> done) {
  const Context deadline = parent.WithTimeout(kDefaultAsyncContextTimeout);
  yorn.StartGetPartitionQCUAttributes(
      deadline, partition,
      [deadline, done = std::move(done)](Result<std::vector<std::map<std::string, std::string>>> attributes) {
        deadline.Cancel();
        done(JudgeAttributes(attributes));
      });
}

}  // namespace qavo
