// Finding the controller: the socket option, the host option and the search
// for a local socket, and which sockets are usable.
#include "cli/client/controller_target.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "base/os/unique_fd.h"
#include "testing/cli/tool_sandbox_testing.h"

namespace qavo::cli {
namespace {

// Makes a socket file at `path`, whatever its length: bound through its
// folder, so that the kernel's limit on socket addresses does not apply.
void MakeSocket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // O_PATH is enough, since the descriptor only stands for the folder in the path built below.
  const UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid()) << std::strerror(errno);
  // Only this short prefix and the file name count towards sun_path, as in /proc/self/fd/3/c.sock,
  // however deep the folder lies.
  const std::string bind_path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().string();
  // Zeroed, so that the copied path is followed by a null byte.
  sockaddr_un socket_address{};
  socket_address.sun_family = AF_UNIX;
  std::memcpy(socket_address.sun_path, bind_path.c_str(), bind_path.size());
  // bind creates the file, which stays after the descriptor is closed. ValidateSocket only looks
  // at the file, so nothing has to listen.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address), 0)
      << std::strerror(errno);
  ::close(fd);
}

// A path of exactly `length` characters below `folder`.
std::filesystem::path PathOfLength(const std::filesystem::path& folder, std::size_t length) {
  // One character goes to the separator. With a folder of 40 characters, a length of 109 leaves
  // 68: 63 times 's' and then .sock. The length must leave room for .sock, as the subtraction is
  // unsigned.
  const std::size_t rest = length - folder.string().size() - 1;
  return folder / (std::string(rest - std::strlen(".sock"), 's') + ".sock");
}

// googletest makes a new fixture object, and so a new sandbox, for each test. The tests count on
// work() being the working directory and home() the home folder.
class ControllerTargetTest : public testing::Test {
 protected:
  test::ToolSandbox sandbox_;
};

TEST_F(ControllerTargetTest, WithoutOptionsAndSocketTheServerIsNotRunning) {
  // The search also looks in the fixed folders /var/run/qavo and /var/run, so this result needs
  // them to hold no qavo-server.sock.
  const Result<std::string> address = ControllerAddress({});
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(),
            "server not running: qavo-server.sock not found and no --api-host option specified\n"
            "   Start qavo-server locally or specify a controller to connect to\n"
            "   (Note: Use --api-host/-H option or provide a configuration file)");
}

TEST_F(ControllerTargetTest, TheSocketOptionWinsOverTheHost) {
  MakeSocket(sandbox_.root() / "run" / "c.sock");
  // The first case names both a socket and a host, and its relative path is expected back absolute
  // and without the dots. The others leave the socket empty and get host and port as they are.
  const struct Case {
    QavoController controller;
    std::string address;
  } cases[] = {
      {{.host = "ctl", .port = 8090, .socket = "../run/c.sock"}, "unix://" + (sandbox_.root() / "run/c.sock").string()},
      {{.host = "ctl", .port = 9000, .socket = ""}, "ctl:9000"},
      {{.host = "[::1]", .port = 8090, .socket = ""}, "[::1]:8090"},
  };
  for (const Case& c : cases) {
    const Result<std::string> address = ControllerAddress(c.controller);
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(*address, c.address);
  }
}

TEST_F(ControllerTargetTest, TheSearchTakesTheFirstCandidateThatExists) {
  // Only the second candidate exists at first, so the search has to go past the working directory.
  MakeSocket(sandbox_.home() / ".qavo-server" / "qavo-server.sock");
  const Result<std::string> from_home = ControllerAddress({});
  ASSERT_TRUE(from_home) << from_home.error().message();
  EXPECT_EQ(*from_home, "unix://" + (sandbox_.home() / ".qavo-server/qavo-server.sock").string());

  // A file that is no socket in the working directory comes first and fails.
  std::ofstream(sandbox_.work() / "qavo-server.sock") << "not a socket";
  // The home socket still exists, but LocalSocket stops at the first path that stat finds, and
  // ValidateSocket refuses that one without trying the next.
  const Result<std::string> from_work = ControllerAddress({});
  ASSERT_FALSE(from_work);
  EXPECT_EQ(from_work.error().message(),
            (sandbox_.work() / "qavo-server.sock").string() + " is not a valid unix socket");
}

TEST_F(ControllerTargetTest, UnusableSocketsAreRefused) {
  std::ofstream(sandbox_.work() / "plain") << "";
  // One character over the limit. The file is a real socket, so its length is the only reason to
  // refuse it.
  const std::filesystem::path long_socket = PathOfLength(sandbox_.root() / "long", 109);
  MakeSocket(long_socket);
  // The first two texts quote the path as given, the last one the absolute path and its length.
  const struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"missing.sock", "stat missing.sock: no such file or directory"},
      {"plain", "plain is not a valid unix socket"},
      {long_socket.string(), "the absolute path of a UNIX socket cannot be longer than 108 chars\n" +
                                 long_socket.string() + " is 109 chars long"},
  };
  for (const Case& c : cases) {
    const Result<std::string> validated = ValidateSocket(c.path);
    ASSERT_FALSE(validated) << c.path;
    EXPECT_EQ(validated.error().message(), c.error);
  }
}

TEST_F(ControllerTargetTest, ASocketPathOf108CharactersIsUsable) {
  // The other side of the limit. The path is already absolute and normalised, so it comes back
  // unchanged.
  const std::filesystem::path socket = PathOfLength(sandbox_.root() / "long", 108);
  MakeSocket(socket);
  const Result<std::string> validated = ValidateSocket(socket.string());
  ASSERT_TRUE(validated) << validated.error().message();
  EXPECT_EQ(*validated, socket.string());
}

}  // namespace
}  // namespace qavo::cli
