/*
 * Forks a child that runs a simulated fleet and hands its addresses back to the parent over a
 * pipe. The child writes its whole report once the fleet has started, closes the pipe and then
 * idles; the parent reads to end of file, so that close is what lets it go on. The parent's object
 * owns the child from then on and kills it when destroyed.
 */
#include "yorn/bench/fleet_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "yorn-sim/fleet/fleet.h"

namespace qavo::bench {
namespace {

// One write may take only part of the text: if 4 of 10 bytes go, the next call starts at byte 4
// and asks for 6.
void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child: serves the fleet, reports "<host>" then "<id> <port>" per
// machine on `report_fd` (or "error <text>"), and serves until a signal
// ends it.
[[noreturn]] void ServeFleet(const yornsim::GeneratorOptions& options, int report_fd) {
  // Nor does it outlive a benchmark that ends some other way.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto fleet = yornsim::Fleet::Start(yornsim::GenerateFleet(options));
  if (!fleet) {
    WriteAll(report_fd, "error " + fleet.error().message() + "\n");
    ::_exit(1);
  }
  std::string report = (*fleet)->host() + "\n";
  for (const yornsim::MachineListener& machine : (*fleet)->Machines()) {
    report += fmt::format("{} {}\n", machine.id, machine.port);
  }
  WriteAll(report_fd, report);
  ::close(report_fd);
  for (;;) ::pause();
}

}  // namespace

Result<std::unique_ptr<FleetProcess>> FleetProcess::Start(const yornsim::GeneratorOptions& options) {
  int report[2];
  if (::pipe(report) != 0) return Fail(Error(fmt::format("pipe: {}", std::strerror(errno))));
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because the closes below may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Fail(Error(fmt::format("fork: {}", std::strerror(error))));
  }
  if (child == 0) {
    ::close(report[0]);
    ServeFleet(options, report[1]);
  }
  ::close(report[1]);
  std::istringstream lines(ReadToEnd(report[0]));
  ::close(report[0]);
  // Owns the child before the report is parsed, so the failure return below also kills and reaps
  // it.
  std::unique_ptr<FleetProcess> process(new FleetProcess(child));
  std::string line;
  // An empty report means the child ended before writing anything.
  if (!std::getline(lines, line) || line.starts_with("error ")) {
    return Fail(Error(fmt::format("the fleet process did not start: {}", line)));
  }
  process->host_ = line;
  // Extraction splits at whitespace, so a machine id must contain none.
  std::string id;
  int port = 0;
  while (lines >> id >> port) process->machines_.push_back({.id = id, .port = port, .listening = true});
  return process;
}

FleetProcess::FleetProcess(pid_t child) : child_(child) {}

FleetProcess::~FleetProcess() {
  // The fleet's servers are not shut down one by one: the process ends.
  ::kill(child_, SIGKILL);
  int status = 0;
  // Waiting reaps the killed child, which would otherwise stay a zombie; a signal only restarts
  // the wait.
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace qavo::bench
