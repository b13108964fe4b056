// qavo-server as a process: the empty controller answers every method of the
// client API over its Unix socket, and SIGTERM stops it cleanly.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "program_process.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "rpc/raw_call_testing.h"
#include "version.pb.h"

namespace qavo {
namespace {

// Each test gets a temporary folder of its own, which holds the server's socket and serves as the
// output folder of the server process, and which goes with everything in it at the end. The
// fixture starts no server, since the two tests need different ones. One test walks the schema's
// service descriptors, sends an empty request to each method and then ends the server with a
// signal. The other occupies a TCP port first and expects the server to give up by itself. Both
// finish by checking that no socket file is left, which has to happen before the folder is
// removed.
class EmptyControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavo-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and afterwards pattern holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    socket_ = folder_ / "qavo-server.sock";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::filesystem::path socket_;
};

// The services of the client API as the schema declares them.
std::vector<const google::protobuf::ServiceDescriptor*> ClientApiServices() {
  // One message type per schema file is enough to reach the file's descriptor. A service name that
  // the file does not declare yields null, which the test asserts against before using it.
  return {yorngrpc::FindPartitionsRequest::descriptor()->file()->FindServiceByName("UserService"),
          yorngrpc::CreateAgentRequest::descriptor()->file()->FindServiceByName("AdminService"),
          yorngrpc::DiagRunTrafficRequest::descriptor()->file()->FindServiceByName("DiagService"),
          yorngrpc::VersionRequest::descriptor()->file()->FindServiceByName("VersionService")};
}

TEST_F(EmptyControllerTest, AnswersEveryMethodOnTheSocketAndStopsOnSigterm) {
  // Port 0 lets the system pick a free TCP port, so the test cannot collide with another listener;
  // the calls themselves go over the Unix socket.
  test::ProgramProcess server(QAVO_SERVER_PROGRAM, {"--socket", socket_.string(), "--listen", "127.0.0.1:0"},
                              folder_);
  ASSERT_TRUE(server.started());
  const auto channel = grpc::CreateChannel("unix:" + socket_.string(), grpc::InsecureChannelCredentials());
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30)))
      << server.Stderr();

  int methods = 0;
  for (const google::protobuf::ServiceDescriptor* service : ClientApiServices()) {
    ASSERT_NE(service, nullptr);
    for (int i = 0; i < service->method_count(); ++i) {
      ++methods;
      const std::string name = service->method(i)->name();
      const std::string path = "/" + service->full_name() + "/" + name;
      // Empty bytes are a valid encoding of a protobuf message with no field set, so the same
      // payload suits every request type.
      const test::RawReply reply = test::RawUnaryCall(channel, path, "");
      if (path == "/yorngrpc.VersionService/GetVersion") {
        ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
        yorngrpc::VersionReply version;
        ASSERT_TRUE(version.ParseFromString(reply.bytes));
        EXPECT_EQ(version.version(), "1.18.0");
      } else {
        EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
        EXPECT_EQ(reply.status.error_message(), "method " + name + " not implemented") << path;
      }
    }
  }
  // Pins the total over the four services, so a method added to or dropped from the schema shows
  // up here.
  EXPECT_EQ(methods, 50);

  server.Signal(SIGTERM);
  const int status = server.Wait();
  // A process killed by the signal's default action would not count as exited, so this requires
  // the server to handle SIGTERM itself.
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << server.Stderr();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

// A TCP port on loopback held for the test's time; its address text.
class TakenPort {
 public:
  TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still 0 at the bind, so the system chooses one and getsockname reads it back
    // into address. If any of the three calls fails, text_ stays empty, which the test checks
    // before using it.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      text_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
  }
  ~TakenPort() { ::close(fd_); }
  const std::string& text() const { return text_; }

 private:
  int fd_;
  std::string text_;
};

TEST_F(EmptyControllerTest, ExitsWithStatusOneWhenItCannotListen) {
  const TakenPort taken;
  ASSERT_FALSE(taken.text().empty());
  test::ProgramProcess server(QAVO_SERVER_PROGRAM, {"--socket", socket_.string(), "--listen", taken.text()},
                              folder_);
  ASSERT_TRUE(server.started());
  const int status = server.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Only the end of the output is compared, so the server may log other lines before the refusal.
  EXPECT_TRUE(server.Stderr().ends_with("cannot listen on " + taken.text())) << server.Stderr();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

}  // namespace
}  // namespace qavo
