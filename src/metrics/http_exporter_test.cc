/*
 * Exercises an HTTP metrics exporter from outside: tests register collectors, start it on a
 * loopback port, scrape it with a real HTTP client, and compare the response text and the recorded
 * log events. The fixture builds exporters that write to one recording log, so events serve as
 * evidence of order as well as content. Collectors that block on promises let a test freeze a
 * scrape or a registration halfway and act during the pause. Such tests follow a fixed order: wait
 * until the collector is entered, do the concurrent call, check that state, then release.
 */
#include "metrics/http_exporter.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/os/stop_signals.h"
#include "metrics/async_metrics_collector.h"
#include "metrics/counter.h"
#include "metrics/counter_vec.h"
#include "metrics/gauge.h"
#include "metrics/histogram_vec.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A collector whose scrape waits until the test releases it.
class BlockingCollector final : public Collector {
 public:
  const std::string& name() const override { return name_; }
  // Runs on the thread serving the scrape. The once_flag matters because a second set_value on the
  // same promise throws, and a collector may be scraped more than once; after the release, later
  // scrapes pass straight through.
  MetricFamily Collect() const override {
    std::call_once(entered_once_, [this] { entered_.set_value(); });
    released_.wait();
    MetricPoint point;
    point.value = 1;
    return MetricFamily{.name = name_, .help = "blocks", .type = MetricType::kGauge, .points = {point}};
  }

  // Call at most once per collector: a promise hands out its future a single time, and a second
  // get_future throws.
  void WaitUntilEntered() { entered_.get_future().wait(); }
  // Also a one-time call. Until it happens the scrape stays parked in Collect, so a test has to
  // release before it waits for the response.
  void Release() { release_.set_value(); }

 private:
  const std::string name_ = "blocker";
  mutable std::once_flag entered_once_;
  mutable std::promise<void> entered_;
  std::promise<void> release_;
  // Declared after release_, since members are initialised in declaration order and this one takes
  // its future from that promise. It is a shared_future so that several scrapes can wait on it, in
  // a const method.
  std::shared_future<void> released_ = release_.get_future().share();
};

// A collector of the kind that fetches in the background.
class FetchingCollector final : public AsyncMetricsCollector {
 public:
  // Only the base class matters to the tests: it is what makes the exporter demand a quit channel.
  // The family therefore carries no points.
  const std::string& name() const override { return name_; }
  MetricFamily Collect() const override {
    return MetricFamily{.name = name_, .help = "fetched", .type = MetricType::kGauge, .points = {}};
  }

 private:
  const std::string name_ = "fetched_metric";
};

// A collector whose name, asked for the first time, waits until the test
// releases it: it holds a registration between its listing and the
// registry.
class SlowToNameCollector final : public Collector {
 public:
  // exchange returns the previous value, so exactly one caller sees false and blocks. The flag is
  // set before the wait, which lets another thread ask for the name meanwhile without getting
  // stuck behind the first.
  const std::string& name() const override {
    if (!asked_.exchange(true)) {
      entered_.set_value();
      released_.wait();
    }
    return name_;
  }
  MetricFamily Collect() const override {
    return MetricFamily{.name = name_, .help = "slow", .type = MetricType::kGauge, .points = {}};
  }

  void WaitUntilEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  const std::string name_ = "slow_metric";
  mutable std::atomic<bool> asked_ = false;
  mutable std::promise<void> entered_;
  std::promise<void> release_;
  // Must follow release_, whose future it is initialised from.
  std::shared_future<void> released_ = release_.get_future().share();
};

class HttpExporterTest : public ::testing::Test {
 protected:
  // Port 0 makes the kernel pick a free port, so tests do not collide with each other or with
  // other programs; the real number is known only after Start.
  std::unique_ptr<HttpExporter> MakeExporter(std::string_view path = "/metrics", ExporterTimings timings = {},
                                             std::string listen_address = "127.0.0.1:0") {
    return std::make_unique<HttpExporter>(std::move(listen_address), path, log_.logger(), timings);
  }

  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // After a failed start the test goes on with port 0, and its requests then fail too.
  static int StartedPort(HttpExporter& exporter) {
    const auto started = exporter.Start();
    EXPECT_TRUE(started) << started.error().message();
    return exporter.port().value_or(0);
  }

  // Each call makes its own client and so its own connection. The result is false when no response
  // came at all, which is different from a 404; the read timeout turns a scrape that never ends
  // into a failure after 30 seconds.
  static httplib::Result Get(int port, const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(30));
    return client.Get(target, headers);
  }

  // Shared by the exporters of one test, so event counts cover all of them together. As a fixture
  // member it outlives exporters that are local to the test body.
  test::RecordingLogger log_;
};

TEST_F(HttpExporterTest, ServesThePathWithALeadingSlash) {
  // A missing slash is added in front: "metrics" is served at "/metrics", and the empty path
  // becomes "/".
  const struct {
    const char* given;
    const char* served;
  } kCases[] = {{"/metrics", "/metrics"}, {"metrics", "/metrics"}, {"", "/"}};
  for (const auto& c : kCases) {
    auto exporter = MakeExporter(c.given);
    const int port = StartedPort(*exporter);
    const auto response = Get(port, c.served);
    ASSERT_TRUE(response) << c.given;
    EXPECT_EQ(response->status, 200) << c.given;
    EXPECT_TRUE(exporter->Stop());
  }
}

TEST_F(HttpExporterTest, CountsAndLogsEachRequestBeforeAnsweringIt) {
  auto exporter = MakeExporter();
  const int port = StartedPort(*exporter);

  const auto first = Get(port, "/metrics?debug=1", {{"User-Agent", "probe/1.0"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Comparing the whole body shows two things: a scrape counts itself, as the first answer already
  // reads 1, and a fresh exporter exports nothing but its tick counter.
  EXPECT_EQ(first->body,
            "# HELP exporter_ticks A tick counter that increases every time the exporter is accessed\n"
            "# TYPE exporter_ticks counter\n"
            "exporter_ticks 1\n");

  // Read right after the response without polling, which works only if the record is written
  // before the answer goes out.
  const auto requests = log_.Events("received_request");
  ASSERT_EQ(requests.size(), 1u);
  const auto& record = requests[0];
  EXPECT_EQ(record["sv"], "info");
  EXPECT_EQ(record["tags"]["thread_type"], "http_server");
  EXPECT_THAT(record["detail"]["remote_addr"].get<std::string>(), StartsWith("127.0.0.1:"));
  EXPECT_EQ(record["detail"]["method"], "GET");
  // The logged URI keeps its query string, although the query played no part in matching the path.
  EXPECT_EQ(record["detail"]["request_uri"], "/metrics?debug=1");
  EXPECT_EQ(record["detail"]["user_agent"], "probe/1.0");

  const auto second = Get(port, "/metrics");
  ASSERT_TRUE(second);
  EXPECT_THAT(second->body, HasSubstr("exporter_ticks 2\n"));
  EXPECT_TRUE(exporter->Stop());
}

TEST_F(HttpExporterTest, LogsScrapersByTheAddressFamilyTheyCameWith) {
  // On every interface the listener takes IPv4 and IPv6 connections alike.
  auto exporter = MakeExporter("/metrics", {}, ":0");
  const int port = StartedPort(*exporter);
  ASSERT_TRUE(Get(port, "/metrics"));
  httplib::Client ipv6("::1", port);
  // The host may have no IPv6 loopback. A failed request is then no error; it only lowers the
  // number of expected records from two to one.
  const bool has_ipv6 = static_cast<bool>(ipv6.Get("/metrics"));
  ASSERT_TRUE(exporter->Stop());

  const auto requests = log_.Events("received_request");
  ASSERT_EQ(requests.size(), has_ipv6 ? 2u : 1u);
  EXPECT_THAT(requests[0]["detail"]["remote_addr"].get<std::string>(), StartsWith("127.0.0.1:"));
  if (has_ipv6) {
    EXPECT_THAT(requests[1]["detail"]["remote_addr"].get<std::string>(), StartsWith("[::1]:"));
  }
}

TEST_F(HttpExporterTest, AnswersOtherPathsWith404WithoutCountingThem) {
  auto exporter = MakeExporter();
  const int port = StartedPort(*exporter);
  // "/metrics/" and "/metricsx" pin down that the path is matched exactly, neither as a prefix nor
  // with a trailing slash forgiven.
  for (const char* target : {"/", "/metrics/", "/metricsx", "/debug/requests"}) {
    const auto response = Get(port, target);
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 404) << target;
  }
  EXPECT_TRUE(log_.Events("received_request").empty());
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  // Four requests came before this one, yet the counter reads 1: the 404 answers left it alone.
  EXPECT_THAT(response->body, HasSubstr("exporter_ticks 1\n"));
  EXPECT_TRUE(exporter->Stop());
}

TEST_F(HttpExporterTest, RefusesASecondCollectorUnderOneIdentifier) {
  auto exporter = MakeExporter();
  auto first = std::make_shared<Gauge>(MetricInfo{"first_metric", "first"});
  auto second = std::make_shared<Gauge>(MetricInfo{"second_metric", "second"});
  ASSERT_TRUE(exporter->RegisterNewCollector("agents", first));
  // The metric names differ, so the identifier alone causes this refusal.
  const auto refused = exporter->RegisterNewCollector("agents", second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "collector agents already exists");
  // Compares pointers, so this also proves that the refused collector did not replace the first
  // one.
  EXPECT_EQ(exporter->ListCollectors(), (std::map<std::string, CollectorPtr>{{"agents", first}}));

  const int port = StartedPort(*exporter);
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_THAT(response->body, HasSubstr("first_metric 0\n"));
  EXPECT_THAT(response->body, ::testing::Not(HasSubstr("second_metric")));
  EXPECT_TRUE(exporter->Stop());
}

TEST_F(HttpExporterTest, RefusesASecondCollectorOfOneMetricAndUnlistsIt) {
  auto exporter = MakeExporter();
  auto first = std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", "first"});
  ASSERT_TRUE(exporter->RegisterNewCollector("qavo_num_agents", first));
  // The reverse case: the identifier is free but the metric name is taken, so the conflict shows
  // up only at the registry.
  const auto refused =
      exporter->RegisterNewCollector("other_id", std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", "second"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a collector of the metric qavo_num_agents is already registered");
  // "other_id" must be gone again. A listing left behind would name a collector that is never
  // exported and would block the identifier.
  EXPECT_EQ(exporter->ListCollectors(), (std::map<std::string, CollectorPtr>{{"qavo_num_agents", first}}));
  // The tick counter is the exporter's own: it is never listed.
  EXPECT_FALSE(exporter->RegisterNewCollector("ticks", std::make_shared<Gauge>(MetricInfo{"exporter_ticks", ""})));
}

TEST_F(HttpExporterTest, DescribesItself) {
  auto exporter = std::make_unique<HttpExporter>(":2113", "/metrics", log_.logger());
  ASSERT_TRUE(exporter->RegisterNewCollector("a", std::make_shared<Gauge>(MetricInfo{"a", ""})));
  ASSERT_TRUE(exporter->RegisterNewCollector("b", std::make_shared<Gauge>(MetricInfo{"b", ""})));
  // The address appears as it was given, even before any start, and the count of 2 leaves out the
  // exporter's own tick counter.
  EXPECT_EQ(exporter->String(), "Exporter :2113/metrics with 2 collectors");
}

TEST_F(HttpExporterTest, StartsAndStopsOnceWithItsEvents) {
  auto exporter = MakeExporter();
  ASSERT_TRUE(exporter->RegisterNewCollector("a", std::make_shared<Gauge>(MetricInfo{"a", ""})));
  // Stopping an exporter that was never started is an error, not a silent success.
  const auto early_stop = exporter->Stop();
  ASSERT_FALSE(early_stop);
  EXPECT_EQ(early_stop.error().message(), "the exporter is not running");

  StartedPort(*exporter);
  const auto second_start = exporter->Start();
  ASSERT_FALSE(second_start);
  EXPECT_EQ(second_start.error().message(), "the exporter is already running");
  ASSERT_TRUE(exporter->Stop());
  // The port is present only while the exporter runs, so callers can use it as a running check.
  EXPECT_FALSE(exporter->port());

  std::vector<std::string> events;
  for (const auto& record : log_.Records()) {
    EXPECT_EQ(record["tags"]["thread_type"], "http_server");
    // Registration records are left out because the severity and sequence checked here concern the
    // life cycle alone.
    if (record["ev"] != "register_new_collector") {
      EXPECT_EQ(record["sv"], "notice") << record;
      events.push_back(record["ev"]);
    }
  }
  // Four events in all: the refused Stop and the refused second Start log nothing of their own.
  EXPECT_THAT(events, ::testing::ElementsAre("starting", "started", "shutting_down", "shutdown_complete"));
  const auto starting = log_.Events("starting").at(0);
  // The collector count is logged as text, "1" and not 1, and covers the one registered gauge
  // without the tick counter.
  EXPECT_EQ(
      starting["detail"],
      (nlohmann::json{{"listening_addr", "127.0.0.1:0"}, {"http_path", "/metrics"}, {"metric_collectors_count", "1"}}));
  EXPECT_EQ(log_.Events("shutting_down").at(0)["detail"], (nlohmann::json{{"state", "waiting_for_cleanup"}}));
}

TEST_F(HttpExporterTest, MadeWithCollectorsListsAndExportsEachOfThem) {
  auto agents = std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", "agents"});
  auto retries = std::make_shared<Counter>(MetricInfo{"retries_total", "retries"});
  // The path is given without its slash, so the scrape of "/metrics" below shows that this way of
  // making an exporter normalises it too.
  auto made = NewExporterWithAsyncCollectors("127.0.0.1:0", "metrics", {{"agents", agents}, {"retries", retries}},
                                             nullptr, log_.logger());
  ASSERT_TRUE(made) << made.error().message();
  HttpExporter& exporter = **made;
  EXPECT_EQ(exporter.ListCollectors(), (std::map<std::string, CollectorPtr>{{"agents", agents}, {"retries", retries}}));
  EXPECT_EQ(exporter.GetQuitChannel(), nullptr);

  const int port = StartedPort(exporter);
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_THAT(response->body, HasSubstr("qavo_num_agents 0\n"));
  EXPECT_THAT(response->body, HasSubstr("retries_total 0\n"));
  EXPECT_TRUE(exporter.Stop());
}

TEST_F(HttpExporterTest, MakingEndsAtTheFirstRefusedCollector) {
  // In identifier order, "a" is registered first and "b" is refused.
  const auto made =
      NewExporterWithAsyncCollectors("127.0.0.1:0", "/metrics",
                                     {{"b", std::make_shared<Gauge>(MetricInfo{"shared_metric", "second"})},
                                      {"a", std::make_shared<Gauge>(MetricInfo{"shared_metric", "first"})}},
                                     std::make_shared<QuitChannel>(), log_.logger());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "a collector of the metric shared_metric is already registered");
}

TEST_F(HttpExporterTest, BackgroundCollectorsNeedAQuitChannel) {
  const std::string refusal =
      "fetcher is an AsyncMetricsCollector. You need to instantiate the exporter with a quit channel when using "
      "AsyncMetricsCollectors";
  auto fetcher = std::make_shared<FetchingCollector>();

  auto without = MakeExporter();
  // The refusal comes at registration, long before a start, so a background collector never gets
  // into an exporter that could not tell it to quit.
  const auto refused = without->RegisterNewCollector("fetcher", fetcher);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), refusal);
  EXPECT_TRUE(without->ListCollectors().empty());
  // Refused before the registry saw it: another exporter's collector of the
  // same metric is still welcome.
  EXPECT_TRUE(without->RegisterNewCollector("plain", std::make_shared<Gauge>(MetricInfo{"fetched_metric", ""})));

  // The same rule and message hold when the collectors are passed in at construction; the whole
  // making fails.
  const auto made_without =
      NewExporterWithAsyncCollectors("127.0.0.1:0", "/metrics", {{"fetcher", fetcher}}, nullptr, log_.logger());
  ASSERT_FALSE(made_without);
  EXPECT_EQ(made_without.error().message(), refusal);

  const auto quit = std::make_shared<QuitChannel>();
  // The very collector refused twice above is accepted here, so only the channel makes the
  // difference.
  const auto made_with =
      NewExporterWithAsyncCollectors("127.0.0.1:0", "/metrics", {{"fetcher", fetcher}}, quit, log_.logger());
  ASSERT_TRUE(made_with) << made_with.error().message();
  EXPECT_EQ((*made_with)->ListCollectors(), (std::map<std::string, CollectorPtr>{{"fetcher", fetcher}}));
  EXPECT_EQ((*made_with)->GetQuitChannel(), quit);
}

TEST_F(HttpExporterTest, UnregisteredCollectorIsNoLongerExported) {
  auto exporter = MakeExporter();
  auto agents = std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", "agents"});
  ASSERT_TRUE(exporter->RegisterNewCollector("agents", agents));
  const int port = StartedPort(*exporter);
  ASSERT_THAT(Get(port, "/metrics")->body, HasSubstr("qavo_num_agents 0\n"));

  // Done while the server is running: the next scrape must already lack the metric, with no
  // restart.
  exporter->UnregisterCollector("agents");
  EXPECT_TRUE(exporter->ListCollectors().empty());
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_THAT(response->body, ::testing::Not(HasSubstr("qavo_num_agents")));
  // The metric is free again, under any identifier.
  EXPECT_TRUE(
      exporter->RegisterNewCollector("agents_again", std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", ""})));
  // An ordinary unregistration finds the collector in both the listing and the registry, so
  // neither warning may appear.
  EXPECT_TRUE(log_.Events("collector_not_registered").empty());
  EXPECT_TRUE(log_.Events("registry_state_mismatch").empty());
  EXPECT_TRUE(exporter->Stop());
}

TEST_F(HttpExporterTest, UnregisteringAnUnknownIdentifierWarns) {
  auto exporter = MakeExporter();
  ASSERT_TRUE(exporter->RegisterNewCollector("agents", std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", ""})));
  exporter->UnregisterCollector("agents");
  // The first call removed the collector, so this one and the one for "never" each warn: two
  // warnings from three calls.
  exporter->UnregisterCollector("agents");
  exporter->UnregisterCollector("never");

  const auto warnings = log_.Events("collector_not_registered");
  ASSERT_EQ(warnings.size(), 2u);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i]["sv"], "warn");
    EXPECT_EQ(warnings[i]["tags"]["thread_type"], "http_server");
    EXPECT_EQ(warnings[i]["detail"],
              (nlohmann::json{{"what", "cannot unregister collector"}, {"collector_id", i == 0 ? "agents" : "never"}}));
  }
  // An identifier that is not listed ends in the first warning; the registry mismatch is reserved
  // for one that is listed.
  EXPECT_TRUE(log_.Events("registry_state_mismatch").empty());
}

TEST_F(HttpExporterTest, UnregisteringDuringItsRegistrationWarnsOfTheMismatch) {
  auto exporter = MakeExporter();
  auto slow = std::make_shared<SlowToNameCollector>();
  // Listed, and held on its way to the registry.
  auto registering = std::async(std::launch::async, [&] { return exporter->RegisterNewCollector("slow", slow); });
  // From here on the registering thread is parked in name(): the exporter lists the collector, but
  // the registry does not have it yet.
  slow->WaitUntilEntered();

  // Runs inside that gap. It finds the listing and removes it, then has nothing to remove from the
  // registry, which gives the mismatch warning.
  exporter->UnregisterCollector("slow");
  const auto mismatches = log_.Events("registry_state_mismatch");
  ASSERT_EQ(mismatches.size(), 1u);
  EXPECT_EQ(mismatches[0]["sv"], "warn");
  EXPECT_EQ(mismatches[0]["detail"],
            (nlohmann::json{{"what", "collector registered in Exporter but not registered in registry"},
                            {"collector_id", "slow"}}));
  EXPECT_TRUE(log_.Events("collector_not_registered").empty());
  EXPECT_TRUE(exporter->ListCollectors().empty());

  slow->Release();
  // The registration still reports success after its listing was removed; unregistering in the gap
  // does not cancel it.
  EXPECT_TRUE(registering.get());
}

TEST_F(HttpExporterTest, StopHandsTheQuitChannelItsValueBeforeTheServerGoes) {
  const auto quit = std::make_shared<QuitChannel>();
  auto exporter = std::make_unique<HttpExporter>("127.0.0.1:0", "/metrics", log_.logger(), ExporterTimings{}, quit);
  const int port = StartedPort(*exporter);

  // Stop blocks until someone receives from the quit channel, so it needs a thread of its own
  // while the test plays the collector.
  auto stopped = std::async(std::launch::async, [&] { return exporter->Stop(); });
  // This event is logged before the handover, which makes it the sign that Stop has begun and is
  // now waiting.
  ASSERT_TRUE(test::WaitUntil([&] { return !log_.Events("shutting_down").empty(); }, std::chrono::seconds(30)));
  // Until a collector takes the value, the endpoint still answers.
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // A zero wait only polls: timeout means that Stop has not returned yet.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(log_.Events("shutdown_complete").empty());

  // Takes the value and so lets Stop go on to close the server. The later receive that yields
  // nullopt shows that no second value was queued.
  EXPECT_EQ(quit->Receive(std::chrono::seconds(30)), std::optional<bool>(true));
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(log_.Events("shutdown_complete").size(), 1u);
  // A false result, not an error status: nothing listens on the port any more.
  EXPECT_FALSE(Get(port, "/metrics"));
  // One value per stop.
  EXPECT_EQ(quit->Receive(std::chrono::milliseconds(1)), std::nullopt);
}

TEST_F(HttpExporterTest, RunServesUntilTheStopWaitReturns) {
  auto exporter = MakeExporter();
  int status_while_waiting = 0;
  // The callback is the wait for a stop request. Run starts the server, calls it, and shuts down
  // when it returns, so a request made inside it must be answered.
  const auto ran = exporter->Run([&] {
    const auto response = Get(exporter->port().value_or(0), "/metrics");
    // -1 stands for a request without a response, which keeps it apart from the initial 0 of a
    // callback that never ran.
    status_while_waiting = response ? response->status : -1;
  });
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(status_while_waiting, 200);
  EXPECT_FALSE(exporter->port());
  std::vector<std::string> events;
  for (const auto& record : log_.Records()) events.push_back(record["ev"]);
  EXPECT_THAT(events,
              ::testing::ElementsAre("starting", "started", "received_request", "shutting_down", "shutdown_complete"));
}

TEST_F(HttpExporterTest, RunThatCannotStartDoesNotWait) {
  auto occupying = MakeExporter();
  const int port = StartedPort(*occupying);
  // Aims at the port the first exporter already holds, so the start inside Run has to fail.
  auto exporter = MakeExporter("/metrics", {}, "127.0.0.1:" + std::to_string(port));
  bool waited = false;
  const auto ran = exporter->Run([&] { waited = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // Had the callback run, a real program would sit waiting for a signal with no server behind it.
  EXPECT_FALSE(waited);
  EXPECT_TRUE(occupying->Stop());
}

// The process's own stop signal, in a process of its own: SIGTERM ends the
// wait and the exporter stops cleanly.
TEST_F(HttpExporterTest, RunStopsOnSigterm) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, so no
  // lock held by another thread of the parent can be inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 if Run succeeded and exactly one shutdown_complete
  // was logged, otherwise 1. _Exit leaves at once, without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        // Made before any thread starts, so that every thread inherits the
        // block and only the wait takes the signal.
        const StopSignals signals;
        auto exporter = MakeExporter();
        std::thread signaller([&] {
          (void)test::WaitUntil([&] { return exporter->port().has_value(); }, std::chrono::seconds(30));
          // Directed at the process, not at a thread. As the signal is blocked, it stays pending
          // when it arrives before the wait has begun, so it does not matter which of the two
          // comes first.
          kill(getpid(), SIGTERM);
        });
        const bool stopped = exporter->Run([&] { (void)signals.Wait(); }).has_value();
        signaller.join();
        std::_Exit(stopped && log_.Events("shutdown_complete").size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A listener on a port, as another program would hold it; with SO_REUSEPORT
// set, as cpp-httplib sets it by default.
class PortOccupant {
 public:
  PortOccupant() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int yes = 1;
    // Has to be set before bind to count. Linux lets sockets of one user share a port when all of
    // them set this option, so an exporter that set it as well would start here instead of
    // reporting the port as busy.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // Zeroed, so the port is 0 and the kernel chooses one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    // Reads back the port chosen by bind. length goes in as the buffer size and comes out as the
    // size of the address; the port is in network byte order, hence ntohs.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortOccupant() { close(fd_); }
  int port() const { return port_; }

 private:
  // Owned by this object; closing it in the destructor frees the port.
  int fd_;
  int port_ = 0;
};

TEST_F(HttpExporterTest, FailsToStartOnABusyPortAndStaysStopped) {
  auto occupying_exporter = MakeExporter();
  const int exporter_port = StartedPort(*occupying_exporter);
  PortOccupant occupying_socket;

  // Two kinds of holder: another exporter, and a foreign socket that would allow sharing. Both
  // must lead to the same error.
  for (const int port : {exporter_port, occupying_socket.port()}) {
    auto exporter = MakeExporter("/metrics", {}, "127.0.0.1:" + std::to_string(port));
    const auto started = exporter->Start();
    ASSERT_FALSE(started) << port;
    EXPECT_EQ(started.error().message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    EXPECT_FALSE(exporter->port());
    // A failed start leaves the exporter in the state it had before, so Stop answers as if Start
    // had never been called.
    const auto stopped = exporter->Stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "the exporter is not running");
  }
  EXPECT_EQ(log_.Events("started").size(), 1u);  // the occupying exporter's
  // A start that fails is reported to the caller alone; it is not logged as the death of a server.
  EXPECT_TRUE(log_.Events("died").empty());

  // The first exporter still answers on its port, so the failed attempts took nothing away from
  // it.
  const auto response = Get(exporter_port, "/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(occupying_exporter->Stop());
}

TEST_F(HttpExporterTest, RefusesMalformedListenAddresses) {
  // One case per rule: an address without a colon has no port, a service name such as "http" is
  // not looked up, and 70000 lies above the highest port, 65535. The messages quote the address as
  // given.
  const struct {
    const char* address;
    const char* error;
  } kCases[] = {
      {"localhost", "listen tcp: address localhost: missing port in address"},
      {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
  };
  for (const auto& c : kCases) {
    auto exporter = MakeExporter("/metrics", {}, c.address);
    const auto started = exporter->Start();
    ASSERT_FALSE(started) << c.address;
    EXPECT_EQ(started.error().message(), c.error);
  }
}

TEST_F(HttpExporterTest, StopLetsAScrapeInProgressFinish) {
  auto exporter = MakeExporter();
  auto blocker = std::make_shared<BlockingCollector>();
  ASSERT_TRUE(exporter->RegisterNewCollector("blocker", blocker));
  const int port = StartedPort(*exporter);

  auto scrape = std::async(std::launch::async, [port] { return Get(port, "/metrics"); });
  // Without this the server could stop before the scrape had reached it, and the test would prove
  // nothing about requests in progress.
  blocker->WaitUntilEntered();
  auto stopped = std::async(std::launch::async, [&] { return exporter->Stop(); });
  ASSERT_TRUE(test::WaitUntil([&] { return !log_.Events("shutting_down").empty(); }, std::chrono::seconds(30)));
  // Stop has begun, as the event shows, but is still held by the blocked scrape.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Comes before scrape.get(), which would otherwise wait for a response that cannot be finished.
  blocker->Release();

  const auto response = scrape.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The scrape caught by the shutdown gets its complete body, not a cut-off one.
  EXPECT_THAT(response->body, HasSubstr("blocker 1\n"));
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(log_.Events("shutdown_complete").size(), 1u);
  EXPECT_FALSE(Get(port, "/metrics"));  // no longer listening
}

TEST_F(HttpExporterTest, StopGivesUpWaitingAfterItsLimit) {
  auto exporter = MakeExporter("/metrics", {.shutdown_limit = std::chrono::milliseconds(100)});
  auto blocker = std::make_shared<BlockingCollector>();
  ASSERT_TRUE(exporter->RegisterNewCollector("blocker", blocker));
  const int port = StartedPort(*exporter);

  auto scrape = std::async(std::launch::async, [port] { return Get(port, "/metrics"); });
  blocker->WaitUntilEntered();
  // Called on the test's own thread while the collector is still blocked; only the 100 millisecond
  // limit can make it return.
  const auto stopped = exporter->Stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "context deadline exceeded");
  const auto failures = log_.Events("graceful_shutdown_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["sv"], "error");
  EXPECT_EQ(failures[0]["detail"], (nlohmann::json{{"what", "context deadline exceeded"}}));
  EXPECT_TRUE(log_.Events("shutdown_complete").empty());
  // Giving up still counts as stopped: a second Stop finds nothing running and does not resume the
  // wait.
  EXPECT_EQ(exporter->Stop().error().message(), "the exporter is not running");

  // The limit ends the waiting, not the scrape. Once released, it still gets its full answer.
  blocker->Release();
  const auto response = scrape.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(HttpExporterTest, IdleKeepAliveConnectionsDoNotHoldStop) {
  auto exporter = MakeExporter("/metrics", {.shutdown_limit = std::chrono::seconds(4)});
  const int port = StartedPort(*exporter);
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  const auto response = client.Get("/metrics");
  ASSERT_TRUE(response);

  // The client is in scope with its connection kept open, so a Stop that waited for the client to
  // hang up would run into the four-second limit and return an error.
  const auto stopped = exporter->Stop();
  EXPECT_TRUE(stopped) << stopped.error().message();
}

// The endpoint's text as a real consumer reads it: promtool, when installed,
// must parse it, and may only object to names that are fixed as they are.
TEST_F(HttpExporterTest, PromtoolAcceptsTheExposition) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus); the exposition is not checked by it";
  }
  auto exporter = MakeExporter();
  auto latency = std::make_shared<HistogramVec>(
      MetricInfo{"grpc_agent_latency_hist",
                 "Communication latency between the QAVO server and YORN agents, measured in microseconds"},
      std::vector<double>{1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000, 2000000, 5000000,
                          10000000},
      std::vector<std::string>{"status", "agent", "endpoint"});
  // Label values follow the order of the names above, so "success" is the status. 1999 lies just
  // under the 2000 bound and first counts in that bucket.
  latency->WithLabelValues({"success", "a1", "InfoService/GetInfo"}).Observe(1999);
  // 10500000 exceeds the largest bound, 10000000, and so counts only in the +Inf bucket. The quote
  // and the backslash in the agent name have to be escaped in the text format.
  latency->WithLabelValues({"error", "a\"2\\", "VersionService/GetVersion"}).Observe(10500000);
  auto retries = std::make_shared<CounterVec>(
      MetricInfo{"yorn_gw_link_bringup_retry_count", "Number of times a GW link had to be reset before coming up."},
      std::vector<std::string>{"link"});
  retries->WithLabelValues({"a1:L0 - a2:L1"}).Inc();
  auto agents =
      std::make_shared<Gauge>(MetricInfo{"qavo_num_agents", "Number of agents currently managed by the QAVO server"});
  agents->Set(3);
  ASSERT_TRUE(exporter->RegisterNewCollector("grpc_agent_latency_hist", latency));
  ASSERT_TRUE(exporter->RegisterNewCollector("yorn_gw_link_bringup_retry_count", retries));
  ASSERT_TRUE(exporter->RegisterNewCollector("qavo_num_agents", agents));
  const int port = StartedPort(*exporter);
  const auto response = Get(port, "/metrics");
  ASSERT_TRUE(response);
  ASSERT_TRUE(exporter->Stop());

  const test::TempFolder folder;
  const std::string file = folder / "exposition.txt";
  test::WriteFile(file, response->body);
  // Only the output is judged below, not the exit status, so that findings about the fixed names
  // do not fail the test.
  const test::CommandResult checked = test::RunCommand("promtool check metrics < '" + file + "'");

  // Lint findings name their metric first; these names are fixed as they are.
  std::istringstream lines(checked.output);
  for (std::string line; std::getline(lines, line);) {
    // The trailing space ends the name, so a longer one such as "qavo_num_agents_total" does not
    // match. A line that starts otherwise, as a parse error does, fails the test; no output at all
    // passes.
    const bool about_fixed_name = line.starts_with("exporter_ticks ") || line.starts_with("grpc_agent_latency_hist ") ||
                                  line.starts_with("yorn_gw_link_bringup_retry_count ") ||
                                  line.starts_with("qavo_num_agents ");
    EXPECT_TRUE(about_fixed_name) << "promtool: " << line << "\nexposition:\n" << response->body;
  }
}

}  // namespace
}  // namespace qavo::metrics
