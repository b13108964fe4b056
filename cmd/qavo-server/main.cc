// qavo-server: the controller's program.
#include <span>
#include <string>
#include <vector>

#include "base/build_version.h"
#include "server/server_start.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return qavo::ServerMain(qavo::kVersion, arguments);
}
