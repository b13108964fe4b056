// Test support: a TCP port on loopback taken, listening, for the life of the
// object, so that a test can make a listener find its port busy.
//
// Thread-safety: test code; one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qavo::test {

class TakenTcpPort {
 public:
  TakenTcpPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  TakenTcpPort(const TakenTcpPort&) = delete;
  TakenTcpPort& operator=(const TakenTcpPort&) = delete;
  ~TakenTcpPort() { ::close(fd_); }

  // 0 when no port could be taken.
  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string text() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace qavo::test
