// Test support: a program of this build run as a child process, with its
// standard output and standard error in files, and the means to signal it
// and wait for its exit.
//
// Thread-safety: test code; one thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qavo::test {

class ProgramProcess {
 public:
  // Starts `program` with `arguments`, writing its output into `output_folder`
  // as stdout.txt and stderr.txt.
  ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_folder)
      : stdout_path_(output_folder / "stdout.txt"), stderr_path_(output_folder / "stderr.txt") {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child inherits the test's signal mask; the program sets its own.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      Redirect(stdout_path_, STDOUT_FILENO);
      Redirect(stderr_path_, STDERR_FILENO);
      ::execv(program.c_str(), argv.data());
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

  std::string Stderr() const { return ReadFile(stderr_path_); }

 private:
  static void Redirect(const std::filesystem::path& path, int target) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, target);
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace qavo::test
