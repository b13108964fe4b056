// The folder where the tools write a partition's QCUoF configuration files
// unless told otherwise: .qcuof.conf.d in the user's home folder, or
// relative to the working directory when the home folder is unknown.
//
// Thread-safety: safe while nothing changes the environment.
#pragma once

#include <string>

namespace qavo::cli {

std::string QcuofUserDir();

}  // namespace qavo::cli
