// qavo-server as a process serving: its Unix socket and TCP listeners,
// where it binds outside secure mode, the user-only listener, start-up
// refusals, and the stop on SIGTERM.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "server_fixture_testing.h"
#include "testing/process/taken_port_testing.h"
#include "testing/server/raw_call_testing.h"
#include "version.grpc.pb.h"

namespace qavo::test {
namespace {

// The services of the client API as the schema declares them.
std::vector<const google::protobuf::ServiceDescriptor*> ClientApiServices() {
  // Any message type leads to its schema file's descriptor, and that finds the service by name. A
  // name the file does not declare gives a null pointer, so the caller checks each entry before
  // using it.
  return {yorngrpc::FindPartitionsRequest::descriptor()->file()->FindServiceByName("UserService"),
          yorngrpc::CreateAgentRequest::descriptor()->file()->FindServiceByName("AdminService"),
          yorngrpc::DiagRunTrafficRequest::descriptor()->file()->FindServiceByName("DiagService"),
          yorngrpc::VersionRequest::descriptor()->file()->FindServiceByName("VersionService")};
}

bool IsLoopbackAddress(const std::string& address) {
  return address.starts_with("127.") || address.starts_with("::ffff:127.") || address.starts_with("::1:");
}

class ServerListenersTest : public ServerFixture {
 protected:
  // The base comes first because it makes the folder that the state file goes into. The
  // initialising run has ended before a test starts its server, so the two never use the state
  // file at once.
  void SetUp() override {
    ServerFixture::SetUp();
    InitStorage();
  }

  // Sends zero bytes, which decode as a message with no field set, so one helper serves methods of
  // every request type. `method` is the full path, "/package.Service/Method".
  static test::RawReply Call(const std::shared_ptr<grpc::Channel>& channel, const std::string& method) {
    return RawUnaryCall(channel, method, "");
  }
};

TEST_F(ServerListenersTest, AnswersEveryMethodOnTheSocketAndStopsCleanlyOnSigterm) {
  // Port 0 lets the kernel choose a free port, so the test does not depend on which ports the
  // machine has in use.
  const auto server = StartServer({"--listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::filesystem::path socket = work() / "qavo-server.sock";
  // Owner and group may connect, others may not. Mode gives 0 for a path it cannot read, so this
  // also shows that the socket file exists.
  EXPECT_EQ(Mode(socket), 0770u);
  const auto channel = Insecure(SocketTarget());

  // Every method reaches the service object: its call is logged, whatever
  // the handler answers to an empty request.
  std::vector<std::string> methods;
  for (const google::protobuf::ServiceDescriptor* service : ClientApiServices()) {
    ASSERT_NE(service, nullptr);
    for (int i = 0; i < service->method_count(); ++i) {
      // The short form, such as "VersionService/GetVersion", is what the log uses; the call path
      // below needs the service's full name with its package.
      const std::string method = service->name() + "/" + service->method(i)->name();
      methods.push_back(method);
      const test::RawReply reply = Call(channel, "/" + service->full_name() + "/" + service->method(i)->name());
      if (method == "VersionService/GetVersion") {
        ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
        yorngrpc::VersionReply version;
        ASSERT_TRUE(version.ParseFromString(reply.bytes));
        EXPECT_EQ(version.version(), "1.18.0");
      }
    }
  }
  // Pins the size of the API, so that the loops cannot pass by covering too few methods. A method
  // added to or removed from the schema changes this number.
  EXPECT_EQ(methods.size(), 50u);

  // Stopping comes before the log checks, so they read the output of a process that has ended. A
  // server killed by a signal gives no exit status, which does not equal 0 either.
  EXPECT_EQ(Stop(*server), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(server->Stderr(), "");
  for (const std::string& method : methods) {
    EXPECT_FALSE(FindRecord(server->Stdout(), method + " calling...").is_null()) << method;
  }
  // FindRecord returns the first match, so this also requires that the "Admin" server is the first
  // one logged as stopping.
  const nlohmann::json stopping = FindRecord(server->Stdout(), "stopping");
  ASSERT_FALSE(stopping.is_null()) << server->Stdout();
  EXPECT_EQ(stopping["tags"]["grpc_server"], "Admin");
  EXPECT_EQ(stopping["detail"]["why"], "terminated");
}

TEST_F(ServerListenersTest, SigtermEndsTheServerWellBeforeTheLimitWithCallsInFlight) {
  const auto server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  std::atomic<bool> stop = false;
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      const auto channel = Insecure(SocketTarget());
      while (!stop) {
        // Only successful answers count. Calls that fail once the server is stopping are ignored
        // and the loop goes on, so clients keep pressing on the server throughout its shutdown.
        if (Call(channel, "/yorngrpc.UserService/ListPartitions").status.ok()) ++answered;
      }
    });
  }
  // Waiting for 100 answers makes sure that the clients are really at work when the signal is
  // sent; the time limit keeps a server that answers nothing from hanging the test.
  const auto busy_by = std::chrono::steady_clock::now() + kProgramLimit;
  while (answered < 100 && std::chrono::steady_clock::now() < busy_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Not an ASSERT: leaving the test here would destroy threads that are still joinable, which ends
  // the whole test program.
  EXPECT_GE(answered, 100);
  server->Signal(SIGTERM);
  const std::optional<int> status = server->WaitFor(kProgramLimit);
  // The clients are released and joined before the first ASSERT below, whether or not the server
  // ended in time.
  stop = true;
  for (std::thread& client : clients) client.join();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << server->Stderr();
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-server.sock"));
}

TEST_F(ServerListenersTest, OutsideSecureModeTheDefaultAddressBindsLoopbackOnly) {
  // The default address has a fixed port: the server gets a network of its
  // own.
  const auto server = StartServerInOwnNetwork({});
  // Null also stands for a failed start, but StartServer has then recorded a failure, and
  // googletest reports such a test as failed despite the skip.
  if (server == nullptr) GTEST_SKIP() << "no server, or no network namespace here";

  const std::set<std::string> addresses = ListeningTcpAddresses(server->pid());
  // With no address the loop below would check nothing and pass.
  ASSERT_FALSE(addresses.empty());
  for (const std::string& address : addresses) {
    EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    EXPECT_TRUE(address.ends_with(":8090")) << address;
  }
  EXPECT_TRUE(FindRecord(server->Stdout(), "serving_without_authentication").is_null());
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerListenersTest, AnAddressGivenExplicitlyIsServedAsGivenWithAWarning) {
  // Given through the environment: it counts as chosen, like an option.
  const auto server = StartServer({}, Setup({{"QAVO_SERVER_LISTEN", ":0"}}));
  ASSERT_NE(server, nullptr);
  const std::set<std::string> addresses = ListeningTcpAddresses(server->pid());
  ASSERT_EQ(addresses.size(), 1u);
  // An address without a host binds the IPv6 wildcard, "::". With the colon and the port it reads,
  // for example, ":::40123", hence three colons.
  EXPECT_TRUE(addresses.begin()->starts_with(":::")) << *addresses.begin();
  const nlohmann::json warning = FindRecord(server->Stdout(), "serving_without_authentication");
  ASSERT_FALSE(warning.is_null()) << server->Stdout();
  EXPECT_EQ(warning["sv"], "warn");
  // The warning carries the address as it was configured, not the port that the kernel chose.
  EXPECT_EQ(warning["detail"]["address"], ":0");
  EXPECT_EQ(warning["detail"]["service"], "Admin");
  EXPECT_EQ(Stop(*server), 0);

  // An explicit loopback address brings no warning, so the warning depends on what the address
  // exposes, not on its being chosen. The name "loopback" gives this server output files of its
  // own.
  const auto loopback = StartServer({"--listen", "127.0.0.1:0"}, Setup(), "loopback");
  ASSERT_NE(loopback, nullptr);
  EXPECT_TRUE(FindRecord(loopback->Stdout(), "serving_without_authentication").is_null());
  EXPECT_EQ(Stop(*loopback), 0);
}

TEST_F(ServerListenersTest, TheUserOnlyListenerRefusesAdministratorMethods) {
  const auto server = StartServer({"--listen", "127.0.0.1:0", "--listen-user", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  // StartServer waits only for a server whose name starts with "Admin", so the user listener may
  // not be logged yet. BoundPort waits for the record of the name it is given and passes over
  // socket paths.
  const std::optional<int> user_port = BoundPort(*server, "User");
  const std::optional<int> admin_port = BoundPort(*server, "Admin");
  ASSERT_TRUE(user_port && admin_port);
  const auto user = Insecure("127.0.0.1:" + std::to_string(*user_port));
  const auto admin = Insecure("127.0.0.1:" + std::to_string(*admin_port));

  EXPECT_TRUE(Call(user, "/yorngrpc.VersionService/GetVersion").status.ok());
  // This error is the handler's own, which shows that user methods do get through this listener.
  EXPECT_EQ(Call(user, "/yorngrpc.UserService/FindPartitions").status.error_message(), "no clusters configured");
  for (const std::string method : {"/yorngrpc.AdminService/ListAgents", "/yorngrpc.DiagService/RunTraffic"}) {
    const grpc::Status refused = Call(user, method).status;
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNIMPLEMENTED) << method;
    // gRPC's own answer: the call never reached the controller.
    EXPECT_EQ(refused.error_message().find("not implemented"), std::string::npos) << refused.error_message();
  }
  // The same method succeeds on the administrator port, so the refusal above comes from the
  // listener and not from the method.
  const grpc::Status on_admin = Call(admin, "/yorngrpc.AdminService/ListAgents").status;
  EXPECT_TRUE(on_admin.ok()) << on_admin.error_message();

  EXPECT_EQ(Stop(*server), 0);
  const std::string log = server->Stdout();
  for (const std::string name : {"Admin", "User"}) {
    bool stopped = false;
    // FindRecord would give only the first "stopping" record, whichever server it belongs to, so
    // all records are searched for each name.
    for (const nlohmann::json& record : Records(log)) {
      stopped = stopped || (record.value("ev", "") == "stopping" && record["tags"].value("grpc_server", "") == name);
    }
    EXPECT_TRUE(stopped) << name << "\n" << log;
  }
}

TEST_F(ServerListenersTest, LocalSocketOnlyOpensNoTcpPort) {
  // Every TCP listener is asked for as well, to show that the socket-only option overrides them
  // all.
  const auto server = StartServer({"--local-sock-only", "--listen", "127.0.0.1:0", "--listen-user", "127.0.0.1:0",
                                   "--exporter-activate", "--exporter-listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(ListeningTcpAddresses(server->pid()).empty());
  EXPECT_TRUE(Call(Insecure(SocketTarget()), "/yorngrpc.VersionService/GetVersion").status.ok());
  const nlohmann::json starting = FindRecord(server->Stdout(), "starting");
  EXPECT_EQ(starting["tags"]["grpc_server"], "Admin-LocalSocket");
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerListenersTest, TheMetricsEndpointRunsWithTheTcpListeners) {
  const auto server = StartServer({"--listen", "127.0.0.1:0", "--exporter-activate", "--exporter-listen", "127.0.0.1:0",
                                   "--exporter-metrics-path", "qavo-metrics"});
  ASSERT_NE(server, nullptr);
  const std::optional<int> metrics_port = MetricsPort(*server);
  ASSERT_TRUE(metrics_port);
  // The option names the path without a leading slash, and it is served with one. HttpGet returns
  // an empty text when it cannot connect, which fails the next check.
  const std::string reply = HttpGet(*metrics_port, "/qavo-metrics");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("exporter_ticks 1"), std::string::npos) << reply;
  EXPECT_EQ(Stop(*server), 0);
  EXPECT_FALSE(FindRecord(server->Stdout(), "shutdown_complete").is_null());
}

TEST_F(ServerListenersTest, ASecondServerInTheSameFolderRefusesAndLeavesTheFirstServing) {
  const auto first = StartServer({"--listen", "127.0.0.1:0"});
  ASSERT_NE(first, nullptr);
  // Run waits for the program to end, so a second server that started serving would fail here
  // after the limit.
  const RunResult second = Run({"--listen", "127.0.0.1:0"});
  EXPECT_EQ(second.status, 1);
  // The message holds the resolved path, which differs from work() when the temporary directory is
  // reached through a symbolic link.
  EXPECT_EQ(second.err, "state file \"qavo-server.json\" is in use by another qavo-server (lock file \"" +
                            (std::filesystem::canonical(work()) / "qavo-server.json.lock").string() + "\")");
  // The call goes through the socket file, so it would fail if the refused server had removed or
  // replaced it.
  EXPECT_TRUE(Call(Insecure(SocketTarget()), "/yorngrpc.VersionService/GetVersion").status.ok());
  EXPECT_EQ(Stop(*first), 0);
}

TEST_F(ServerListenersTest, ASocketLeftByAKilledServerDoesNotPreventTheStart) {
  const auto killed = StartServer({"--local-sock-only"}, Setup(), "killed");
  ASSERT_NE(killed, nullptr);
  // SIGKILL cannot be caught, so the server has no chance to remove its socket file. Waiting for
  // its end keeps it from overlapping with the next server on the same state file.
  killed->Signal(SIGKILL);
  killed->Wait();
  ASSERT_TRUE(std::filesystem::is_socket(work() / "qavo-server.sock"));

  const auto server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(Call(Insecure(SocketTarget()), "/yorngrpc.VersionService/GetVersion").status.ok());
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerListenersTest, StartUpRefusesAddressesItCannotServe) {
  // Lives until the end of the test, so that its port stays in use through all the cases.
  const TakenTcpPort taken;
  ASSERT_NE(taken.port(), 0);
  const std::string folder = work().string() + "/";
  // Fills the path up to 109 characters, one over the limit: a folder of 30 characters with its
  // slash gets 79 more. The folder itself must be shorter than 109.
  const std::string too_long = folder + std::string(109 - folder.size(), 's');
  const struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--listen", "127.0.0.1"}, "listen tcp: address 127.0.0.1: missing port in address"},
      {{"--listen", "127.0.0.1:99999"},
       "listen tcp: address 127.0.0.1:99999: invalid port: want a number from 0 to 65535"},
      {{"--listen", ":"}, ""},  // any free port: served
      {{"--listen", taken.text()}, "listen tcp " + taken.text() + ": Address already in use"},
      {{"--listen", "127.0.0.1:0", "--listen-user", taken.text()},
       "listen tcp " + taken.text() + ": Address already in use"},
      {{"--socket", too_long},
       "the absolute path of a UNIX socket cannot be longer than 108 chars. \"" + too_long + "\" is 109 chars long"},
      {{"--socket", "missing/qavo-server.sock"},
       "listen unix " + (work() / "missing/qavo-server.sock").string() + ": No such file or directory"},
      {{"--socket", "qavo-server.json"},
       "listen unix " + (work() / "qavo-server.json").string() +
           ": the path names a file that is not a socket; it is left as it is"},
  };
  // The last case names this very file as the socket; comparing its content at the end shows that
  // no case altered it.
  const std::string state = ReadFile(work() / "qavo-server.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // An empty error marks arguments that must be accepted. This server has to stop and take its
    // socket with it, since the later cases check that no socket file exists.
    if (c.error.empty()) {
      const auto server = StartServer(c.args);
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(Stop(*server), 0);
      continue;
    }
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    // Compares the whole of standard error, so an extra line or a closing newline fails the case.
    EXPECT_EQ(run.err, c.error);
    EXPECT_FALSE(std::filesystem::exists(work() / "qavo-server.sock"));
  }
  EXPECT_EQ(ReadFile(work() / "qavo-server.json"), state);
}

TEST_F(ServerListenersTest, ASocketPathOf108CharactersIsServed) {
  const std::string folder = work().string() + "/";
  // 108 characters fill a Linux socket address completely, leaving no room for a terminating null.
  const std::filesystem::path socket = folder + std::string(108 - folder.size(), 's');
  const auto server = StartServer({"--local-sock-only", "--socket", socket.string()});
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(Mode(socket), 0770u);
  // Clients have gRPC's limit of 107 characters; they reach it through a link.
  const std::filesystem::path link = work() / "link.sock";
  // Connecting follows the link, so the client needs only the shorter path of the link in its own
  // socket address.
  std::filesystem::create_symlink(socket, link);
  EXPECT_TRUE(Call(Insecure("unix:" + link.string()), "/yorngrpc.VersionService/GetVersion").status.ok());
  EXPECT_EQ(Stop(*server), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(ServerListenersTest, AConfigurationFileInTheWorkingFolderIsFoundAndApplied) {
  // The file also sets a TCP address, so finding no TCP port below shows that its first setting
  // took effect; no option is given on the command line.
  WriteFile(work() / ".qavo-server-config.hcl", "local-sock-only = true\nlisten = \"127.0.0.1:0\"\n");
  const auto server = StartServer({});
  ASSERT_NE(server, nullptr);
  const nlohmann::json loaded = FindRecord(server->Stdout(), "config_file_loaded");
  ASSERT_FALSE(loaded.is_null()) << server->Stdout();
  EXPECT_EQ(loaded["detail"]["path"], "./.qavo-server-config.hcl");
  EXPECT_TRUE(ListeningTcpAddresses(server->pid()).empty());
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerListenersTest, ARequestTheRuntimeCannotDecodeLeavesStandardErrorAlone) {
  const auto server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  // cluster_id (field 4, a text) holding bytes that are not UTF-8.
  const std::string request = "\x22\x02\xff\xfe";
  // The request is sent as raw bytes, so no client-side encoding can reject it. 0x22 is field 4
  // with a length (4 * 8 + 2 = 34), 0x02 is the length, and 0xff 0xfe can occur nowhere in UTF-8.
  const test::RawReply reply = RawUnaryCall(Insecure(SocketTarget()), "/yorngrpc.UserService/FindPartitions", request);
  EXPECT_FALSE(reply.status.ok());
  EXPECT_NE(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << "the request reached the controller";
  EXPECT_EQ(Stop(*server), 0);
  // Protobuf writes its own messages to standard error by default; here they must appear as
  // records in the server's log instead.
  EXPECT_EQ(server->Stderr(), "");
  EXPECT_FALSE(FindRecord(server->Stdout(), "protobuf_log").is_null()) << server->Stdout();
}

}  // namespace
}  // namespace qavo::test
