/*
 * Checks the JSON lines that loggers write to a string stream, from the public log calls down to
 * the sink. The fixture gives every test a new stream and an unset DEBUG; tests that need debug
 * records set the variable again through a local. Records returns the lines without their time, so
 * that whole records can be compared as exact text, key order and escapes included.
 */
#include "logging/logger.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error/error.h"
#include "base/text/time_text.h"
#include "logging/logger_impl.h"
#include "testing/mocks/log_lines_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo {
namespace {

using test::LogRecordsWithoutTime;
using test::TestEnvVar;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts how often a record asked for its text.
struct TextProbe {
  // A pointer, so that the count can go up although the probe is passed as const and is a
  // temporary in the calls.
  std::atomic<int>* formatted;
};
// LogValue's template finds this overload by argument-dependent lookup, so it has to stay in the
// namespace of TextProbe.
std::string ValueText(const TextProbe& probe) {
  ++*probe.formatted;
  return "probe";
}

class LoggerTest : public ::testing::Test {
 protected:
  std::vector<std::string> Records() const { return LogRecordsWithoutTime(out_.str()); }

  // Keeps a DEBUG value from the surrounding environment from letting extra debug records into a
  // test.
  TestEnvVar debug_{"DEBUG", std::nullopt};
  // The sinks refer to this stream. Loggers are locals or temporaries of the test bodies, so they
  // are gone before it is destroyed.
  std::ostringstream out_;
};

// Neither "tags" nor "detail" may appear, not even as an empty object.
TEST_F(LoggerTest, CallWithoutValuesOnUntaggedLoggerWritesOnlyTimeSeverityAndEvent) {
  NewLogger(out_)->Info("started");
  EXPECT_THAT(Records(), ElementsAre(R"({"sv":"info","ev":"started"})"));
}

TEST_F(LoggerTest, TimeStampIsCurrentUtcTime) {
  const std::string before = LogTimestamp(std::chrono::system_clock::now());
  NewLogger(out_)->Info("now");
  const std::string after = LogTimestamp(std::chrono::system_clock::now());
  // The stamps have a fixed width, so their text order is their time order.
  const std::string written = out_.str().substr(6, before.size());
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

TEST_F(LoggerTest, DetailRendering) {
  const Error boom("boom");
  const std::vector<std::string> list = {"a", "b"};
  struct Case {
    const char* name;
    // Takes the logger as a parameter because the loop makes a new one for each row.
    std::function<void(const Logger&)> log;
    // Only the detail object; the loop puts the rest of the expected record around it.
    const char* detail;
  };
  // Two rows traced: the values k, 1, j, 2, k, 3 pair up and sort stably to j=2, k=1, k=3, and the
  // first k is skipped because an equal key follows it. In "<nil>,<nil><nil" the two complete
  // marks become nil, while the last one lacks its ">" and stays, with its "<" escaped.
  const Case cases[] = {
      {"odd length gives the last key the empty text", [](const Logger& l) { l.Info("ev", "key", 1, "second"); },
       R"({"key":"1","second":""})"},
      {"lone error becomes what", [&](const Logger& l) { l.Info("ev", boom); }, R"({"what":"boom"})"},
      {"lone error keeps its message as it is", [](const Logger& l) { l.Info("ev", Error("got <nil>")); },
       R"({"what":"got \u003cnil\u003e"})"},
      {"lone value that is no error is a key", [](const Logger& l) { l.Info("ev", 7); }, R"({"7":""})"},
      {"error among pairs is its message", [&](const Logger& l) { l.Info("ev", "err", boom, "what", "x"); },
       R"({"err":"boom","what":"x"})"},
      {"a failed call's error names its code", [](const Logger& l) { l.Info("ev", "err", Error("gone").WithCode(14)); },
       R"({"err":"rpc error: code = Unavailable desc = gone"})"},
      {"null value is nil", [](const Logger& l) { l.Info("ev", "k", nullptr); }, R"({"k":"nil"})"},
      {"empty optional error is nil", [](const Logger& l) { l.Info("ev", "k", std::optional<Error>()); },
       R"({"k":"nil"})"},
      {"every <nil> in a value is replaced", [](const Logger& l) { l.Info("ev", "k", "<nil>,<nil><nil"); },
       R"({"k":"nil,nil\u003cnil"})"},
      {"null key stays <nil>", [](const Logger& l) { l.Info("ev", nullptr, "v"); }, R"({"\u003cnil\u003e":"v"})"},
      {"numbers and booleans are strings",
       [](const Logger& l) { l.Info("ev", "n", 3, "u", 18446744073709551615u, "f", 0.25, "b", true); },
       R"({"b":"true","f":"0.25","n":"3","u":"18446744073709551615"})"},
      {"durations use the duration text",
       [](const Logger& l) { l.Info("ev", "d", std::chrono::milliseconds(90500), "z", std::chrono::seconds(0)); },
       R"({"d":"1m30.5s","z":"0s"})"},
      {"lists use their value text", [&](const Logger& l) { l.Info("ev", "l", list); }, R"({"l":"[a b]"})"},
      {"later key overrides earlier", [](const Logger& l) { l.Info("ev", "k", 1, "j", 2, "k", 3); },
       R"({"j":"2","k":"3"})"},
      {"keys in ascending byte order", [](const Logger& l) { l.Info("ev", "b", 1, "\xc3\xa9", 2, "a", 3, "B", 4); },
       "{\"B\":\"4\",\"a\":\"3\",\"b\":\"1\",\"\xc3\xa9\":\"2\"}"},
      {"escapes", [](const Logger& l) { l.Info("ev", "k", "<a&b>\"\\\n\t\x01\xe2\x80\xa8\xe2\x80\xa9\xff"); },
       R"({"k":"\u003ca\u0026b\u003e\"\\\n\t\u0001\u2028\u2029\ufffd"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the stream, so that Records returns this row's line alone.
    out_.str("");
    c.log(*NewLogger(out_));
    EXPECT_THAT(Records(), ElementsAre(std::string(R"({"sv":"info","ev":"ev","detail":)") + c.detail + "}"));
  }
}

// Spaces, capitals and punctuation in an event pass through; nothing enforces the snake_case form,
// and JSON escaping is the only change.
TEST_F(LoggerTest, EventIsEscapedAndOtherwiseUnchanged) {
  NewLogger(out_)->Info("<Agent a&b> \"calling...\"");
  EXPECT_THAT(Records(), ElementsAre(R"({"sv":"info","ev":"\u003cAgent a\u0026b\u003e \"calling...\""})"));
}

TEST_F(LoggerTest, EachOperationWritesItsSeverity) {
  // Level 4 is needed for all four debug calls to write; at a lower one the list below would be
  // shorter.
  TestEnvVar debug("DEBUG", "4");
  const LoggerPtr logger = NewLogger(out_);
  logger->Debug("e");
  logger->Debug2("e");
  logger->Debug3("e");
  logger->Debug4("e");
  logger->Error("e");
  logger->Info("e");
  logger->Notice("e");
  logger->Warn("e");
  EXPECT_THAT(Records(),
              ElementsAre(R"({"sv":"debug","ev":"e"})", R"({"sv":"debug_2","ev":"e"})", R"({"sv":"debug_3","ev":"e"})",
                          R"({"sv":"debug_4","ev":"e"})", R"({"sv":"error","ev":"e"})", R"({"sv":"info","ev":"e"})",
                          R"({"sv":"notice","ev":"e"})", R"({"sv":"warn","ev":"e"})"));
}

TEST_F(LoggerTest, DebugRecordsFollowTheVerbosityOfTheMoment) {
  struct Case {
    std::optional<std::string> debug;
    std::vector<std::string> written;
  };
  // The levels add up: "3" lets the first three debug calls through. "5" is not a known text, so
  // it gives level 0 and turns debug records off instead of letting all of them through.
  const Case cases[] = {
      {std::nullopt, {"info"}},
      {"", {"info"}},
      {"no", {"info"}},
      {"Yes", {"debug", "info"}},
      {"2", {"debug", "debug_2", "info"}},
      {"3", {"debug", "debug_2", "debug_3", "info"}},
      {"4", {"debug", "debug_2", "debug_3", "debug_4", "info"}},
      {"5", {"info"}},
  };
  // One logger serves all rows, which shows that the level is read at each call and not kept from
  // the time the logger was made.
  const LoggerPtr logger = NewLogger(out_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug.value_or("(unset)"));
    out_.str("");
    TestEnvVar debug("DEBUG", c.debug);
    logger->Debug("e");
    logger->Debug2("e");
    logger->Debug3("e");
    logger->Debug4("e");
    logger->Info("e");
    std::vector<std::string> written;
    // Picks out the severity alone, since the rest of each record is the same in every row.
    for (const std::string& record : Records()) written.push_back(nlohmann::json::parse(record)["sv"]);
    EXPECT_EQ(written, c.written);
  }
}

// With DEBUG unset the call ends at the level check, before any LogValue is made, and the count
// stays 0. At level 1 the same call must ask for the text exactly once.
TEST_F(LoggerTest, RecordThatIsNotWrittenFormatsNothing) {
  std::atomic<int> formatted = 0;
  const LoggerPtr logger = NewLogger(out_);
  logger->Debug("e", "k", TextProbe{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_THAT(Records(), IsEmpty());

  TestEnvVar debug("DEBUG", "1");
  logger->Debug("e", "k", TextProbe{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_THAT(Records(), ElementsAre(R"({"sv":"debug","ev":"e","detail":{"k":"probe"}})"));
}

TEST_F(LoggerTest, TagsComeBeforeDetailAndFollowTheSameRules) {
  NewLogger(out_, "app", "qavo-server", "n", 1)->Warn("ev", "k", "v");
  EXPECT_THAT(Records(),
              ElementsAre(R"({"sv":"warn","ev":"ev","tags":{"app":"qavo-server","n":"1"},"detail":{"k":"v"}})"));
}

// The child's joined list is app, qavo-server, component, y, component, x, thread, loop, and the
// later component wins. The root logs last to show that making children left its own tags alone.
TEST_F(LoggerTest, ChildTagsFollowTheParentsAndOverrideThem) {
  const LoggerPtr root = NewLogger(out_, "app", "qavo-server", "component", "y");
  const LoggerPtr child = NewFromLogger(root, "component", "x", "thread", "loop");
  const LoggerPtr grandchild = NewFromLogger(child, "operation", "create");
  child->Info("ev");
  grandchild->Info("ev");
  root->Info("ev");
  EXPECT_THAT(
      Records(),
      ElementsAre(
          R"({"sv":"info","ev":"ev","tags":{"app":"qavo-server","component":"x","thread":"loop"}})",
          R"({"sv":"info","ev":"ev","tags":{"app":"qavo-server","component":"x","operation":"create","thread":"loop"}})",
          R"({"sv":"info","ev":"ev","tags":{"app":"qavo-server","component":"y"}})"));
}

// The joined values app, qavo-server, lonely, component, x pair up as app=qavo-server,
// lonely=component and x with the empty text.
TEST_F(LoggerTest, ParentWithOddTagCountShiftsTheChildsPairs) {
  const LoggerPtr parent = NewLogger(out_, "app", "qavo-server", "lonely");
  NewFromLogger(parent, "component", "x")->Info("ev");
  parent->Info("ev");
  EXPECT_THAT(Records(),
              ElementsAre(R"({"sv":"info","ev":"ev","tags":{"app":"qavo-server","lonely":"component","x":""}})",
                          R"({"sv":"info","ev":"ev","tags":{"app":"qavo-server","lonely":""}})"));
}

// Under a root without tags the error is the whole joined list and becomes "what"; after the tag
// "k" the list has two values, so the error is the value of an ordinary pair.
TEST_F(LoggerTest, LoneErrorRuleAppliesToTheJoinedTagList) {
  const Error err("broken");
  NewFromLogger(NewLogger(out_), err)->Info("a");
  NewFromLogger(NewLogger(out_, "k"), err)->Info("b");
  EXPECT_THAT(Records(), ElementsAre(R"({"sv":"info","ev":"a","tags":{"what":"broken"}})",
                                     R"({"sv":"info","ev":"b","tags":{"k":"broken"}})"));
}

// No stream is involved, so the test can only require a usable logger: not null, and able to take
// a call.
TEST_F(LoggerTest, ChildOfNullParentDropsRecords) {
  const LoggerPtr child = NewFromLogger(nullptr, "component", "x");
  ASSERT_NE(child, nullptr);
  child->Error("ev", "k", "v");
}

// NewFromLogger has to go through the virtual Child of a parent that is not null; building a
// LoggerImpl itself would bypass other kinds of logger.
TEST_F(LoggerTest, ChildOfAnotherLoggerKindIsWhatThatKindMakes) {
  // A kind of logger whose children are one fixed logger, and which keeps
  // the tags its children were asked for.
  class OtherLogger final : public Logger {
   public:
    explicit OtherLogger(LoggerPtr child) : child_(std::move(child)) {}
    void Write(Severity, std::string_view, std::span<const LogValue>) const override {}
    LoggerPtr Child(std::span<const LogValue> tags) const override {
      // emplace_back adds an empty string and returns a reference to it, which AppendText fills.
      // The texts are copied because a LogValue must not outlive the call.
      for (const LogValue& tag : tags) tag.AppendText(asked_.emplace_back());
      return child_;
    }
    // Mutable because Child is const and still has to record what it was asked for.
    mutable std::vector<std::string> asked_;

   private:
    LoggerPtr child_;
  };
  const LoggerPtr child = NewLogger(out_);
  const auto other = std::make_shared<OtherLogger>(child);
  // Compares pointers: the result must be the very logger that Child returned, not an equal one.
  EXPECT_EQ(NewFromLogger(other, "component", "x"), child);
  EXPECT_THAT(other->asked_, ElementsAre("component", "x"));
}

// Even-numbered threads log through children of one root and odd ones through their own roots, so
// lines stay whole only if separate roots on a stream share its lock.
TEST_F(LoggerTest, ConcurrentCallsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kRecordsEach = 500;
  const LoggerPtr root = NewLogger(out_, "app", "qavo-server");
  {
    // Leaving this block joins the threads. Records reads the stream without the sink's lock, so
    // it must not run before that.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Children of one root, and roots of their own on the same stream.
        const LoggerPtr logger = t % 2 == 0 ? NewFromLogger(root, "thread", t) : NewLogger(out_, "thread", t);
        for (int i = 0; i < kRecordsEach; ++i) logger->Info("tick", "i", i, "text", std::string(100, 'x'));
      });
    }
  }
  std::map<std::string, int> per_thread;
  for (const std::string& record : Records()) {
    // A line torn by another thread would no longer be valid JSON, and parse would throw and fail
    // the test.
    const nlohmann::json parsed = nlohmann::json::parse(record);
    // The thread number was logged as an integer but comes back as text, hence the string keys.
    ++per_thread[parsed["tags"]["thread"]];
  }
  // Eight keys with 500 records each account for all 4000 lines, so a lost record shows up as well
  // as a broken one.
  ASSERT_EQ(per_thread.size(), kThreads);
  for (const auto& [thread, count] : per_thread) EXPECT_EQ(count, kRecordsEach) << thread;
}

}  // namespace
}  // namespace qavo
