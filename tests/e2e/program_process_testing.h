// Test support: a program of this build run as a child process, with its
// standard output and standard error in files, and the means to signal it
// and wait for its exit.
//
// The child may run in a working directory of its own, with changes to the
// test's environment, in a network namespace of its own that holds only a
// loopback interface, so that a test can let it bind fixed ports, in a
// mount namespace of its own where a folder is read-only, and under a
// limit on the size of the files it writes.
//
// Thread-safety: test code; one thread.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/process/file_testing.h"
#include "testing/process/mount_namespace_testing.h"

extern char** environ;

namespace qavo::test {

struct ProgramSetup {
  // Where the program runs; the test's working directory when empty.
  std::filesystem::path working_directory;
  // Variables set (a value) or removed (nullopt) for the program.
  std::map<std::string, std::optional<std::string>> environment;
  // Runs the program in a network namespace of its own.
  bool own_network_namespace = false;
  // A folder the program sees read-only, in a mount namespace of its own.
  std::filesystem::path read_only_folder = {};
  // The program's limit on the size of a file it writes (RLIMIT_FSIZE), in
  // bytes; with the default action of SIGXFSZ, as a shell would start it.
  std::optional<rlim_t> file_size_limit = std::nullopt;
};

// The exit status of a child that could not make its network namespace.
inline constexpr int kNoNetworkNamespaceStatus = 125;
// The exit status of a child that could not make its mount namespace.
inline constexpr int kNoMountNamespaceStatus = 124;

class ProgramProcess {
 public:
  // Starts `program` with `arguments`, writing its output to the files
  // `output_prefix` followed by ".stdout" and ".stderr".
  ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_prefix, const ProgramSetup& setup = {})
      : stdout_path_(output_prefix.string() + ".stdout"), stderr_path_(output_prefix.string() + ".stderr") {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = Environment(setup.environment);
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // The child inherits the test's signal mask; the program sets its own.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      Redirect(stdout_path_, STDOUT_FILENO);
      Redirect(stderr_path_, STDERR_FILENO);
      if (!setup.working_directory.empty() && ::chdir(setup.working_directory.c_str()) != 0) ::_exit(126);
      if (setup.own_network_namespace && (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp())) {
        ::_exit(kNoNetworkNamespaceStatus);
      }
      if (!setup.read_only_folder.empty() && !MakeFolderReadOnly(setup.read_only_folder.c_str())) {
        ::_exit(kNoMountNamespaceStatus);
      }
      if (setup.file_size_limit) {
        const rlimit limit{.rlim_cur = *setup.file_size_limit, .rlim_max = *setup.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        ::signal(SIGXFSZ, SIG_DFL);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  // Kills a program still running.
  ~ProgramProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal) const { ::kill(pid_, signal); }

  // Waits for the program to end and returns its wait status.
  int Wait() {
    if (!exited_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
    }
    return status_;
  }

  // The wait status, if the program ends within `limit`.
  std::optional<int> WaitFor(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      const pid_t ended = ::waitpid(pid_, &status_, WNOHANG);
      if (ended == pid_) {
        exited_ = true;
      } else if (std::chrono::steady_clock::now() >= end) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }

  std::string Stdout() const { return ReadFile(stdout_path_); }
  std::string Stderr() const { return ReadFile(stderr_path_); }

 private:
  static std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!changes.contains(text.substr(0, text.find('=')))) env.push_back(text);
    }
    for (const auto& [name, value] : changes) {
      if (value) env.push_back(name + "=" + *value);
    }
    return env;
  }

  static void Redirect(const std::filesystem::path& path, int target) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, target);
  }

  // Brings up the loopback interface of the network namespace.
  static bool LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
  }

  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace qavo::test
