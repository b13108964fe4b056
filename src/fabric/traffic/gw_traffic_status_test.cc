// The gateway traffic status model: the verdict and failure texts of each
// phase, the measurement document of the run phase, the log form, and the
// pair of both agents.
#include "fabric/traffic/gw_traffic_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text/value_text.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using State = yorngrpc::GwTrafficStatusReply_Status;

// A complete run document as the agent writes it, with each measurement as a number in quotes.
constexpr std::string_view kMeasurement =
    R"({"iterations": {"1": {"seconds": "10.000", "gbits": "1000.000", "gbps": "100.000"}}})";

struct QcuReport {
  std::uint32_t hw_id;
  // A plain int, so that a case can carry a number the enum does not have, such as 9.
  int state;
  std::string output;
  std::string error;
};

std::shared_ptr<const yorngrpc::GwTrafficStatusReply> Reply(const std::vector<QcuReport>& qcus) {
  auto reply = std::make_shared<yorngrpc::GwTrafficStatusReply>();
  for (const QcuReport& qcu : qcus) {
    // Indexing creates the map entry, so a hardware id listed twice would keep only its last
    // report.
    State& status = (*reply->mutable_qcu_statuses())[qcu.hw_id];
    status.set_state(static_cast<State::State>(qcu.state));
    status.set_output(qcu.output);
    status.set_error(qcu.error);
  }
  return reply;
}

// Walks through the states in the configure phase. READY, UNDEFINED and the unknown 9 end the
// phase and still fail; RUNNING is the one state that leaves it incomplete.
TEST(GwTrafficStatusTest, EveryQcuNotSuccessfulFailsWithItsStateAndError) {
  struct Case {
    QcuReport qcu;
    bool completed;
    std::string configure_failure;  // empty: none
  };
  const Case kCases[] = {
      {{2, State::SUCCESS, "", ""}, true, ""},
      {{2, State::FAILED, "", "tx: no carrier\nexit 1"}, true, "configure: non-zero exit: tx: no carrier\\nexit 1"},
      {{2, State::READY, "", "idle"}, true, "configure: non-successful state (READY): idle"},
      {{2, State::UNDEFINED, "", ""}, true, "configure: non-successful state (UNDEFINED): "},
      {{2, State::RUNNING, "", ""}, false, "configure: non-successful state (RUNNING): "},
      {{2, 9, "", "odd"}, true, "configure: non-successful state (9): odd"},
  };
  for (const Case& c : kCases) {
    // QCU 0 always succeeds beside the QCU under test, so the single expected entry for QCU 2 also
    // proves that a good QCU adds no failure.
    const GwTrafficConfigureStatus status(Reply({{0, State::SUCCESS, "", ""}, c.qcu}));
    EXPECT_EQ(status.Completed(), c.completed) << c.configure_failure;
    EXPECT_EQ(status.Success(), c.configure_failure.empty()) << c.configure_failure;
    EXPECT_EQ(status.Failure(), !c.configure_failure.empty()) << c.configure_failure;
    if (c.configure_failure.empty()) {
      EXPECT_THAT(status.FailedQcus(), IsEmpty());
    } else {
      EXPECT_THAT(status.FailedQcus(), ElementsAre(Pair(2u, c.configure_failure)));
    }
  }
}

// The state is judged before the output. Both QCUs have an empty output, which is no JSON, yet the
// texts speak only of the exit or the state.
TEST(GwTrafficStatusTest, RunPhaseTextsNameTheRun) {
  const GwTrafficRunStatus status(Reply({{3, State::FAILED, "", "rx: lost\nsync"}}));
  EXPECT_THAT(status.FailedQcus(), ElementsAre(Pair(3u, "run: non-zero exit: rx: lost\\nsync")));
  const GwTrafficRunStatus ready(Reply({{3, State::READY, "", "e"}}));
  EXPECT_THAT(ready.FailedQcus(), ElementsAre(Pair(3u, "run: non-successful state (READY): e")));
}

// With no QCU there is nothing running and nothing failed, so both verdicts hold. The run phase's
// ParsableJSON is stricter and refuses an empty reply.
TEST(GwTrafficStatusTest, NoQcuReportedIsCompletedAndSuccessful) {
  const GwTrafficConfigureStatus status(Reply({}));
  EXPECT_TRUE(status.Completed());
  EXPECT_TRUE(status.Success());
  EXPECT_THAT(status.FailedQcus(), IsEmpty());
}

// The accepted cases show how little a document must hold: no iterations, unknown keys such as
// "host", or one measurement out of three. The refused ones cover a wrong shape at each level,
// numbers without quotes, and iteration 4294967296, one past the 32-bit limit.
TEST(GwTrafficStatusTest, ASuccessfulRunNeedsTheMeasurementDocument) {
  struct Case {
    std::string output;
    bool parses;
  };
  const Case kCases[] = {
      {std::string(kMeasurement), true},
      {"{}", true},
      {R"({"iterations": {}, "host": "m1"})", true},
      {R"({"iterations": {"4294967295": {"gbps": "1e2"}}})", true},
      {"", false},
      {"not json", false},
      {"[1]", false},
      {R"({"iterations": {"1": {"seconds": 10.0, "gbits": 1000.0, "gbps": 100.0}}})", false},
      {R"({"iterations": {"1": {"gbps": "fast"}}})", false},
      {R"({"iterations": {"x": {}}})", false},
      {R"({"iterations": {"4294967296": {}}})", false},
      {R"({"iterations": [1]})", false},
  };
  for (const Case& c : kCases) {
    // Every case also carries an error text. It does not make a good run fail, and it appears with
    // its line feed escaped once the output is refused.
    const GwTrafficRunStatus status(Reply({{3, State::SUCCESS, c.output, "warn\n"}}));
    EXPECT_EQ(status.ParsableJSON().has_value(), c.parses) << c.output;
    EXPECT_TRUE(status.Completed());
    if (c.parses) {
      EXPECT_TRUE(status.Success()) << c.output;
    } else {
      // The output can be compared as it stands because no case in the table contains a line feed.
      EXPECT_THAT(status.FailedQcus(),
                  ElementsAre(Pair(3u, "run: non-parsable JSON: " + c.output + ", error: warn\\n")));
    }
  }
  // The configure phase has no document to parse.
  EXPECT_TRUE(GwTrafficConfigureStatus(Reply({{3, State::SUCCESS, "", ""}})).Success());
}

// The output is valid JSON spread over two lines, but its iterations are the number 1 and not an
// object. That gives a refused output with a line feed in it.
TEST(GwTrafficStatusTest, OutputLineFeedsAreEscapedInTheFailureText) {
  const GwTrafficRunStatus status(Reply({{3, State::SUCCESS, "{\n\"iterations\": 1}", ""}}));
  EXPECT_THAT(status.FailedQcus(), ElementsAre(Pair(3u, "run: non-parsable JSON: {\\n\"iterations\": 1}, error: ")));
}

// The two ends of the QCU count: none at all is an error of its own, and with several a good
// output does not make up for a bad one.
TEST(GwTrafficStatusTest, ParsableJsonOfNoQcuAndOfSeveral) {
  const Result<void> none = GwTrafficRunStatus(Reply({})).ParsableJSON();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no statuses found");

  // An agent that reports more QCUs than asked for: each output is judged
  // on its own.
  const GwTrafficRunStatus several(
      Reply({{2, State::SUCCESS, "", ""}, {3, State::SUCCESS, std::string(kMeasurement), ""}}));
  // QCU 2 has an empty output and fails the whole check, although QCU 3 holds a proper document.
  EXPECT_FALSE(several.ParsableJSON());
  EXPECT_THAT(several.FailedQcus(), ElementsAre(Pair(2u, "run: non-parsable JSON: , error: ")));
}

// QCU 4 is reported before QCU 2 but logged after it, since the log map sorts its keys. The inner
// keys are sorted as well: error, output, state.
TEST(GwTrafficStatusTest, LogFormHoldsEveryQcuEscaped) {
  const GwTrafficConfigureStatus status(
      Reply({{4, State::SUCCESS, "ok", ""}, {2, State::FAILED, "partial\n", "line 1\nline 2"}}));
  EXPECT_EQ(ValueText(status.LogMap()),
            "map[status:map[2:map[error:line 1\\nline 2 output:partial\\n state:FAILED] "
            "4:map[error: output:ok state:SUCCESS]] type:configure]");
  // The phase name is set even when there is no QCU to log.
  EXPECT_EQ(GwTrafficRunStatus(Reply({})).LogMap().type, "run");
}

TEST(GwTrafficStatusTest, PairJudgesBothAgents) {
  // The good status uses QCU 0 and the other two QCU 1, so swapped sides would show in the
  // expected ids.
  const auto ok = std::make_shared<GwTrafficConfigureStatus>(Reply({{0, State::SUCCESS, "", ""}}));
  const auto failed = std::make_shared<GwTrafficConfigureStatus>(Reply({{1, State::FAILED, "", "e"}}));
  const auto running = std::make_shared<GwTrafficConfigureStatus>(Reply({{1, State::RUNNING, "", ""}}));

  // One status may stand on both sides, because statuses are shared and immutable.
  const GwTrafficStatusPair both_ok{ok, ok};
  EXPECT_TRUE(both_ok.Completed());
  EXPECT_TRUE(both_ok.Success());
  EXPECT_FALSE(both_ok.Failure());

  // One failed side is enough to fail the pair, while the other side's list stays empty.
  const GwTrafficStatusPair y_failed{ok, failed};
  EXPECT_TRUE(y_failed.Completed());
  EXPECT_TRUE(y_failed.Failure());
  EXPECT_THAT(y_failed.FailedQcus().x_agent, IsEmpty());
  EXPECT_THAT(y_failed.FailedQcus().y_agent, ElementsAre(Pair(1u, "configure: non-zero exit: e")));

  // The extra parentheses are needed: the preprocessor would split the macro argument at the comma
  // inside the braces. One running side keeps the pair incomplete.
  EXPECT_FALSE((GwTrafficStatusPair{running, ok}.Completed()));
  // The pair's log is a plain map, so the general ValueText is named with its namespace; the
  // overload for a single status would hide it.
  EXPECT_EQ(qavo::ValueText(GwTrafficStatusPair{ok, failed}.LogMap()),
            "map[xagent:map[status:map[0:map[error: output: state:SUCCESS]] type:configure] "
            "yagent:map[status:map[1:map[error:e output: state:FAILED]] type:configure]]");

  // Before the first poll.
  const GwTrafficStatusPair empty;
  // Two null sides must give plain answers without being dereferenced: not completed, not
  // successful, and nothing to list or log.
  EXPECT_FALSE(empty.Completed());
  EXPECT_FALSE(empty.Success());
  EXPECT_THAT(empty.FailedQcus().x_agent, IsEmpty());
  EXPECT_THAT(empty.LogMap(), IsEmpty());
}

}  // namespace
}  // namespace qavo::fabric
