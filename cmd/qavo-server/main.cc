// qavo-server: the controller's program.
#include <iostream>

#include <CLI/CLI.hpp>

#include "server/empty_controller.h"
#include "server/stop_signals.h"

int main(int argc, char** argv) {
  qavo::ListenOptions options;
  CLI::App app{"qavo-server"};
  app.add_option("--listen", options.listen, "The server listening address for the admin API (default \":8090\")");
  app.add_option("--socket", options.socket,
                 "The path where the server local unix socket will be created to (default: \"./qavo-server.sock\")");
  CLI11_PARSE(app, argc, argv);

  const qavo::StopSignals stop_signals;
  const qavo::Result<void> served = qavo::ServeEmptyController(options, [&stop_signals] { stop_signals.Wait(); });
  if (!served) {
    std::cerr << served.error().message();
    return 1;
  }
  return 0;
}
