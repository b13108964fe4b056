/*
 * Turns a configuration file into entries: the extension picks the format, the file is read whole,
 * and the reader of that format parses the text. ReadConfigEntries runs these steps in order and
 * stops at the first failure, so an unsupported extension is reported before the file is opened.
 * Files that are missing or may not be opened give errors with a testable kind.
 */
#include "app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/config_readers.h"
#include "base/os/unique_fd.h"
#include "base/text/quote.h"

namespace qavo {

namespace {

// The extension of the last path element, without its dot; empty if none.
std::string_view ExtensionOf(std::string_view path) {
  // Without a slash the search gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // Cutting here first keeps directory dots out: "conf.d/app" has no extension.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  // The last dot counts: "app.yaml.json" gives "json", ".toml" gives "toml" and "app." gives an
  // empty text.
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

Error OpenError(const std::string& path, int error_number) {
  const std::string message = fmt::format("open {}: {}", path, std::generic_category().message(error_number));
  // ENOTDIR means that a leading part of the path is no directory, so the file can't exist there
  // either.
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return Error::Wrap(message, Error::Of(kConfigFileNotFound));
  }
  if (error_number == EACCES || error_number == EPERM) {
    return Error::Wrap(message, Error::Of(kConfigFilePermissionDenied));
  }
  return Error(message);
}

// The whole content of the regular file at `path`.
Result<std::string> ReadRegularFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return Fail(OpenError(path, errno));
  const int fd = file.get();

  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    return Fail(Error(fmt::format("stat {}: {}", path, std::generic_category().message(errno))));
  }
  if (S_ISDIR(info.st_mode)) return Fail(Error(fmt::format("read {}: is a directory", path)));
  if (!S_ISREG(info.st_mode)) return Fail(Error(fmt::format("read {}: not a regular file", path)));

  std::string content;
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      // A signal came before any data was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      return Fail(Error(fmt::format("read {}: {}", path, std::generic_category().message(errno))));
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace

std::optional<ConfigFormat> ConfigFormatOfPath(std::string_view path) {
  const std::string_view extension = ExtensionOf(path);
  // The comparison is case-sensitive: "app.JSON" has no format.
  if (extension == "hcl") return ConfigFormat::kHcl;
  if (extension == "json") return ConfigFormat::kJson;
  if (extension == "yaml" || extension == "yml") return ConfigFormat::kYaml;
  if (extension == "toml") return ConfigFormat::kToml;
  if (extension == "properties" || extension == "props" || extension == "prop") return ConfigFormat::kProperties;
  return std::nullopt;
}

ConfigParse ParseConfigText(ConfigFormat format, std::string_view text) {
  switch (format) {
    case ConfigFormat::kHcl:
      return ReadHclConfig(text);
    case ConfigFormat::kJson:
      return ReadJsonConfig(text);
    case ConfigFormat::kYaml:
      return ReadYamlConfig(text);
    case ConfigFormat::kToml:
      return ReadTomlConfig(text);
    case ConfigFormat::kProperties:
      return ReadPropertiesConfig(text);
  }
  return std::unexpected(ConfigSyntaxError{0, 0, "unknown format"});
}

Result<ConfigEntries> ReadConfigEntries(const std::string& path) {
  const std::optional<ConfigFormat> format = ConfigFormatOfPath(path);
  if (!format) {
    return Fail(Error(fmt::format("{}: unsupported configuration file type {}", path, Quote(ExtensionOf(path)))));
  }
  const Result<std::string> text = ReadRegularFile(path);
  if (!text) return Fail(text.error());
  ConfigParse entries = ParseConfigText(*format, *text);
  if (entries) return std::move(*entries);
  const ConfigSyntaxError& error = entries.error();
  if (error.line == 0) return Fail(Error(fmt::format("{}: {}", path, error.reason)));
  return Fail(Error(fmt::format("{}:{}:{}: {}", path, error.line, error.column, error.reason)));
}

}  // namespace qavo
