#include "cli/client/controller_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/unix_socket_address.h"
#include "cli/frame/home_folder.h"

namespace qavo::cli {

namespace {

constexpr std::string_view kSocketName = "qavo-server.sock";

}  // namespace

std::vector<std::string> LocalSocketCandidates() {
  // If the working directory cannot be read, current_path gives an empty path, and the first
  // candidate becomes the relative name qavo-server.sock.
  std::error_code ignored;
  const std::filesystem::path working_dir = std::filesystem::current_path(ignored);
  return {(working_dir / kSocketName).string(),
          (std::filesystem::path(InHomeFolder(".qavo-server")) / kSocketName).string(),
          (std::filesystem::path("/var/run/qavo") / kSocketName).string(),
          (std::filesystem::path("/var/run") / kSocketName).string()};
}

Result<std::string> LocalSocket() {
  for (std::string& candidate : LocalSocketCandidates()) {
    struct stat info{};
    if (::stat(candidate.c_str(), &info) == 0) return std::move(candidate);
  }
  return Fail(
      Error("server not running: qavo-server.sock not found and no --api-host option specified\n"
            "   Start qavo-server locally or specify a controller to connect to\n"
            "   (Note: Use --api-host/-H option or provide a configuration file)"));
}

Result<std::string> ValidateSocket(const std::string& path) {
  struct stat info{};
  // This comes first and takes the path as given, so a missing file is reported under the name the
  // user typed.
  if (::stat(path.c_str(), &info) != 0) return Fail(PathError("stat", path, errno));
  std::error_code failed;
  // The length is measured on the normalised absolute path, as that is what gets dialled:
  // ../run/c.sock in /a/work counts as /a/run/c.sock, 13 characters.
  std::string absolute = std::filesystem::absolute(path, failed).lexically_normal().string();
  if (failed) return Fail(Error(fmt::format("{}: {}", path, failed.message())));
  if (absolute.size() > kUnixSocketPathLimit) {
    return Fail(
        Error(fmt::format("the absolute path of a UNIX socket cannot be longer than 108 chars\n{} is {} chars long",
                          absolute, absolute.size())));
  }
  if (!S_ISSOCK(info.st_mode)) return Fail(Error(fmt::format("{} is not a valid unix socket", path)));
  return absolute;
}

Result<std::string> ControllerAddress(const QavoController& controller) {
  // An IPv6 host must come with its brackets, since none are added: [::1] and 8090 give
  // [::1]:8090.
  if (controller.socket.empty() && !controller.host.empty())
    return fmt::format("{}:{}", controller.host, controller.port);
  std::string socket = controller.socket;
  if (socket.empty()) {
    Result<std::string> found = LocalSocket();
    if (!found) return Fail(found.error());
    socket = std::move(*found);
  }
  const Result<std::string> absolute = ValidateSocket(socket);
  if (!absolute) return Fail(absolute.error());
  return "unix://" + *absolute;
}

}  // namespace qavo::cli
