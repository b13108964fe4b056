// The driver that fuzz targets link with when they are not built with
// libFuzzer: it runs LLVMFuzzerTestOneInput once on each input named on the
// command line, a directory standing for every file below it, so that a
// committed corpus replays as an ordinary test. A crash of the target fails
// the run by itself; an input that cannot be read fails it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The files named on the command line, directories expanded, in a fixed
// order.
std::vector<std::filesystem::path> ReplayInputs(int argc, char** argv, std::error_code& error) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc && !error; ++i) {
    const std::filesystem::path argument(argv[i]);
    if (!std::filesystem::is_directory(argument, error)) {
      inputs.push_back(argument);
      continue;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(argument, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) inputs.push_back(it->path());
    }
  }
  std::ranges::sort(inputs);
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const std::vector<std::filesystem::path> inputs = ReplayInputs(argc, argv, error);
  if (error) {
    std::cerr << "cannot list the inputs: " << error.message() << "\n";
    return 1;
  }
  if (inputs.empty()) {
    std::cerr << "no inputs to replay\n";
    return 1;
  }
  for (const std::filesystem::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
      std::cerr << "cannot read " << input << "\n";
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::cout << "replayed " << inputs.size() << " inputs\n";
  return 0;
}
