// Test support for qavo-server as a process: a temporary working folder
// (also the program's HOME, so no configuration file of the machine takes
// part), runs that end by themselves, servers that run until signalled,
// their JSON log records, the ports they bound, and clients for them.
//
// Thread-safety: test code; one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_process_testing.h"
#include "testing/file_testing.h"

namespace qavo::test {

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// How long a run or a start may take before the test gives up on it: far
// beyond what any takes when it works.
inline constexpr std::chrono::seconds kProgramLimit{60};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavo-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(work());
    std::filesystem::create_directory(root_ / "out");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The server's working directory.
  std::filesystem::path work() const { return root_ / "work"; }

  ProgramSetup Setup(std::map<std::string, std::optional<std::string>> environment = {}) const {
    environment.emplace("HOME", work().string());
    return {.working_directory = work(), .environment = std::move(environment), .own_network_namespace = false};
  }

  // Starts qavo-server with `args`; the output files are named after
  // `name`.
  std::unique_ptr<ProgramProcess> Launch(const std::vector<std::string>& args, const ProgramSetup& setup,
                                         const std::string& name) {
    return std::make_unique<ProgramProcess>(QAVO_SERVER_PROGRAM, args, root_ / "out" / name, setup);
  }

  // Runs qavo-server with `args` to its end.
  RunResult Run(const std::vector<std::string>& args, const ProgramSetup& setup) {
    const auto program = Launch(args, setup, "run-" + std::to_string(++runs_));
    const std::optional<int> status = program->WaitFor(kProgramLimit);
    EXPECT_TRUE(status.has_value()) << "qavo-server did not end: " << testing::PrintToString(args);
    RunResult result{.status = -1, .out = program->Stdout(), .err = program->Stderr()};
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    return result;
  }
  RunResult Run(const std::vector<std::string>& args) { return Run(args, Setup()); }

  // Makes a state file in the working folder.
  void InitStorage() { ASSERT_EQ(Run({"--storage-init"}).status, 0); }

  // Starts a server with `args` and waits until its administrator server
  // serves. Null, with a test failure, when it does not; null without a
  // failure when the setup asks for a network namespace and none can be
  // made here (the test then skips).
  std::unique_ptr<ProgramProcess> StartServer(const std::vector<std::string>& args, const ProgramSetup& setup,
                                              const std::string& name = "server") {
    auto server = Launch(args, setup, name);
    const bool serving = WaitForRecord(*server, [](const nlohmann::json& record) {
      return record.value("ev", "") == "starting" && record["tags"].value("grpc_server", "").starts_with("Admin");
    });
    if (serving) return server;
    const std::optional<int> ended = server->WaitFor(std::chrono::milliseconds(0));
    if (!setup.own_network_namespace || !ended || !WIFEXITED(*ended) ||
        WEXITSTATUS(*ended) != kNoNetworkNamespace) {
      ADD_FAILURE() << "the server did not start:\n" << server->Stdout() << server->Stderr();
    }
    return nullptr;
  }
  std::unique_ptr<ProgramProcess> StartServer(const std::vector<std::string>& args) {
    return StartServer(args, Setup());
  }
  // The same in a network namespace of its own, where the server may bind
  // fixed ports.
  std::unique_ptr<ProgramProcess> StartServerInOwnNetwork(const std::vector<std::string>& args) {
    ProgramSetup setup = Setup();
    setup.own_network_namespace = true;
    return StartServer(args, setup);
  }

  // Sends SIGTERM and returns the exit status, if the server ends well
  // before the limit.
  static std::optional<int> Stop(ProgramProcess& server) {
    server.Signal(SIGTERM);
    const std::optional<int> status = server.WaitFor(kProgramLimit);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

  // The JSON records of a log; lines that are not JSON are left out.
  static std::vector<nlohmann::json> Records(const std::string& log) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json record = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
  }

  // The first record of `log` with the event `event`, or null.
  static nlohmann::json FindRecord(const std::string& log, const std::string& event) {
    for (nlohmann::json& record : Records(log)) {
      if (record.value("ev", "") == event) return record;
    }
    return nullptr;
  }

  // Waits until the server's log holds a record that `matches`.
  static bool WaitForRecord(ProgramProcess& server, const std::function<bool(const nlohmann::json&)>& matches) {
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    while (std::chrono::steady_clock::now() < end) {
      for (const nlohmann::json& record : Records(server.Stdout())) {
        if (matches(record)) return true;
      }
      if (server.WaitFor(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The TCP port that the gRPC server `grpc_server` of `server` logged as
  // bound.
  static std::optional<int> BoundPort(ProgramProcess& server, const std::string& grpc_server) {
    std::optional<int> port;
    WaitForRecord(server, [&](const nlohmann::json& record) {
      if (record.value("ev", "") != "starting" || record["tags"].value("grpc_server", "") != grpc_server) return false;
      const std::string address = record["detail"].value("address", "");
      if (address.starts_with("/")) return false;
      port = std::stoi(address.substr(address.rfind(':') + 1));
      return true;
    });
    return port;
  }

  static std::shared_ptr<grpc::Channel> Insecure(const std::string& target) {
    return grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  }

  std::string SocketTarget() const { return "unix:" + (work() / "qavo-server.sock").string(); }

  static unsigned Mode(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
  }

 private:
  std::filesystem::path root_;
  int runs_ = 0;
};

// The TCP addresses that the process `pid` listens on, as "address:port"
// ("127.0.0.1:8090", "::1:8090", "::ffff:127.0.0.1:8090", "0.0.0.0:1",
// ":::1"), read from its descriptors and its network namespace's tables.
inline std::set<std::string> ListeningTcpAddresses(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> addresses;
  for (const auto& [table, family] : {std::pair{"tcp", AF_INET}, std::pair{"tcp6", AF_INET6}}) {
    std::ifstream in(proc / "net" / table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;
      const std::string hex = local.substr(0, local.find(':'));
      const int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
      unsigned char bytes[16] = {};
      for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
      }
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(family, bytes, text, sizeof text);
      addresses.insert(std::string(text) + ":" + std::to_string(port));
    }
  }
  return addresses;
}

// The whole answer (status line, headers, body) to an HTTP GET of `path` on
// a loopback port.
inline std::string HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace qavo::test
