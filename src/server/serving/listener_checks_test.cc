// The operating system's view of the socket path and the TCP ports, before
// gRPC takes them.
#include "server/serving/listener_checks.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/os/unique_fd.h"
#include "testing/process/file_testing.h"
#include "testing/process/taken_port_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

// A Unix socket bound at `path`; listening unless `listen` is false.
UniqueFd BindUnixSocket(const std::string& path, bool listen) {
  // The caller owns the descriptor. Closing it ends the listening but leaves the socket file,
  // which is how the tests make a stale socket.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT macros.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (listen) {
    EXPECT_EQ(::listen(fd.get(), 1), 0);
  }
  return fd;
}

// GoogleTest builds a new fixture for each test, so no socket file passes from one test to the
// next.
class ListenerChecksTest : public ::testing::Test {
 protected:
  UnixSocketAddress Socket() {
    auto address = ListenSocketAddress(path_);
    EXPECT_TRUE(address) << address.error().message();
    return std::move(*address);
  }

  test::TempFolder folder_;
  // Built from folder_, which must therefore be declared before it.
  const std::string path_ = folder_ / "qavo-server.sock";
};

TEST_F(ListenerChecksTest, AFreePathIsClaimedAsItIs) {
  ASSERT_TRUE(ClaimSocketPath(Socket()));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ListenerChecksTest, ASocketThatAServerAnswersOnIsLeftAlone) {
  // Held to the end of the test: the connect inside ClaimSocketPath succeeds only while this
  // descriptor is open and listening.
  const UniqueFd live = BindUnixSocket(path_, /*listen=*/true);
  const Result<void> claimed = ClaimSocketPath(Socket());
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().message(), "listen unix " + path_ + ": another server is listening on this socket");
  EXPECT_TRUE(std::filesystem::is_socket(path_));
}

TEST_F(ListenerChecksTest, ASocketLeftByAKilledServerIsRemoved) {
  {
    // Closed at the end of the block, so the file remains with no listener behind it and a connect
    // is refused.
    const UniqueFd stale = BindUnixSocket(path_, /*listen=*/true);
  }
  ASSERT_TRUE(std::filesystem::is_socket(path_));
  ASSERT_TRUE(ClaimSocketPath(Socket()));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Both functions that unlink a path are tried on a regular file, and its content must be unchanged
// after each.
TEST_F(ListenerChecksTest, AFileThatIsNotASocketIsNeverRemoved) {
  test::WriteFile(path_, "state");
  const Result<void> claimed = ClaimSocketPath(Socket());
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().message(),
            "listen unix " + path_ + ": the path names a file that is not a socket; it is left as it is");
  EXPECT_EQ(test::ReadFile(path_), "state");
  RemoveSocketFile(Socket());
  EXPECT_EQ(test::ReadFile(path_), "state");
}

TEST_F(ListenerChecksTest, ASocketThatCannotBeBoundGivesTheSystemsReason) {
  // The folder "missing" does not exist. Resolving the path succeeds all the same, and the error
  // appears only when the check binds.
  auto missing = ListenSocketAddress(folder_ / "missing/qavo-server.sock");
  ASSERT_TRUE(missing);
  const Result<void> checked = CheckUnixListenable(*missing);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "listen unix " + missing->path().string() + ": No such file or directory");

  // The bind creates a file at the path, so its absence afterwards shows that the check cleaned up
  // for the real listener.
  ASSERT_TRUE(CheckUnixListenable(Socket()));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ListenerChecksTest, ABusyPortGivesTheSystemsReason) {
  const test::TakenTcpPort taken;
  // Port 0 would ask for any free port, and the busy cases below would then bind without an error.
  ASSERT_NE(taken.port(), 0);
  const struct Case {
    TcpListenAddress address;
    std::string message;
  } cases[] = {
      {{.host = "127.0.0.1", .port = taken.port()},
       "listen tcp 127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use"},
      {{.host = "", .port = taken.port()}, "listen tcp :" + std::to_string(taken.port()) + ": Address already in use"},
      {{.host = "192.0.2.1", .port = 0}, "listen tcp 192.0.2.1:0: Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    const Result<void> checked = CheckTcpListenable(c.address);
    ASSERT_FALSE(checked) << c.address.Text();
    EXPECT_EQ(checked.error().message(), c.message);
  }
  // Port 0 lets the system choose, so these two do not depend on which ports are in use.
  EXPECT_TRUE(CheckTcpListenable({.host = "127.0.0.1", .port = 0}));
  EXPECT_TRUE(CheckTcpListenable({.host = "localhost", .port = 0}));
}

}  // namespace
}  // namespace qavo
