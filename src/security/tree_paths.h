// The layout of the certificate tree: its folders, the names of the
// authorities' files and how an identifier becomes a file name.
//
// Every identifier that names a file (a user, an agent, the server) passes
// CheckFileIdentifier before anything is read or written, so it can only
// ever name a file inside its own folder.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo {

// Folders below the certificate directory.
inline constexpr std::string_view kServerFolder = "server";
inline constexpr std::string_view kUsersFolder = "users";
inline constexpr std::string_view kAgentServerFolder = "yorn-agents-server";
inline constexpr std::string_view kAgentClientFolder = "yorn-agents-client";

// The two authorities' common names, which also name their files.
inline constexpr std::string_view kQavoCAName = "qavo-ca";
inline constexpr std::string_view kYornCAName = "yorn-ca";

inline constexpr std::string_view kCertificateExtension = ".cert";
inline constexpr std::string_view kKeyExtension = ".key";

// Refuses an identifier that cannot stand as the base of a file name in one
// folder: empty, "." or "..", or containing "/" or NUL. `entity` names what
// the identifier identifies ("user", "agent", "server") in the message.
Result<void> CheckFileIdentifier(std::string_view entity, std::string_view identifier);

}  // namespace qavo
