/*
 * Places the `.qcuof.conf.d` directory by handing its name to InHomeFolder.
 */
#include "cli/qcuof_user_dir.h"

#include "cli/home_folder.h"

namespace qavo::cli {

std::string QcuofUserDir() { return InHomeFolder(".qcuof.conf.d"); }

}  // namespace qavo::cli
