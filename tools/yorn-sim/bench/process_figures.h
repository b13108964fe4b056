// What the benchmarks read about their own process: its resident memory and
// its threads, from /proc/self/status.
//
// Thread-safety: pure function.
#pragma once

#include <fstream>
#include <string>

namespace qavo::yornsim {

struct ProcessFigures {
  long rss_kib = 0;
  long threads = 0;
};

inline ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) figures.rss_kib = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) figures.threads = std::stol(line.substr(8));
  }
  return figures;
}

}  // namespace qavo::yornsim
