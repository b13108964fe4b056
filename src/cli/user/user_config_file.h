// The tool configuration file of a new user, which the administrator hands
// to the person with the user's access key in it: "secure", "api-user-id"
// and "api-access-key" in the tools' HCL form.
//
// The file is created exclusively and write-only with mode 0600 (less the
// umask): an existing file, or a symbolic link in its place, is never
// written through. A user id goes into the file only when it holds no
// quote, backslash or control character, and names the default file only
// when it holds no "/".
//
// Thread-safety: a plain function.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo::cli {

// Writes the file at `path`, or, when `path` is empty, at the default path
// "<user id>.qavo-cli.hcl" in the working directory; gives the path
// written.
Result<std::string> writeUserConfig(std::string path, bool secure, std::string_view user_id,
                                    std::string_view access_key);

}  // namespace qavo::cli
