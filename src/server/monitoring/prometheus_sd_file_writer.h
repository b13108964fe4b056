// PrometheusSDFileWriter keeps the service-discovery file in line with the
// stored agents: the start-up and every change of the agent set rewrite it
// from the store. With no path configured it writes nothing.
//
// The store is the caller's and must outlive the writer.
//
// Thread-safety: none of its own; two writes must not overlap (the service
// lock runs the handlers that write one at a time).
#pragma once

#include <string>

#include "base/error/error.h"
#include "logging/logger.h"
#include "storage/storage.h"

namespace qavo {

class PrometheusSDFileWriter {
 public:
  // `path` is where the file goes, empty for none; `log` is the server's
  // own logger.
  PrometheusSDFileWriter(Storage& storage, std::string path, LoggerPtr log);

  // Rewrites the file from the stored agents.
  Result<void> Write();

 private:
  Storage& storage_;
  const std::string prometheus_sd_config_file_;
  const LoggerPtr log_;
};

}  // namespace qavo
