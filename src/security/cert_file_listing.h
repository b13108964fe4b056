// Finding the issued certificates of a folder of the tree by their files.
//
// Thread-safety: a pure function, apart from the folders it reads.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"

namespace qavo {

// The names of the certificate files below the folder at `path`: walking
// the folder and its subfolders depth first, entries of one folder in
// lexical byte order and symbolic links not followed, every entry that is
// not a folder and whose extension (from the last dot of its name) is
// exactly ".cert" gives its name without the extension. A file of a
// subfolder gives its name like a file of the folder itself. Fails with
// "failed to fetch file list in %q: %w" when a folder cannot be read.
Result<std::vector<std::string>> listCertFileNames(const std::string& path);

}  // namespace qavo
