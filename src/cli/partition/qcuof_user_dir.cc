/*
 * Names the per-user default folder through InHomeFolder, which resolves the home folder.
 */
#include "cli/partition/qcuof_user_dir.h"

#include "cli/frame/home_folder.h"

namespace qavo::cli {

std::string QcuofUserDir() { return InHomeFolder(".qcuof.conf.d"); }

}  // namespace qavo::cli
