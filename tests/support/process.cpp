#include "support/process.hpp"

#include "support/child_process.hpp"

namespace zolvan::testing {

process_result run_process(const std::vector<std::string> &argv, const process_options &options) {
  return child_process(argv, options).wait();
}

std::filesystem::path dozozur_binary() {
  return DOZOZUR_BINARY;
}

process_result run_dozozur(const std::vector<std::string> &args, const process_options &options) {
  std::vector<std::string> argv{dozozur_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, options);
}

} // namespace zolvan::testing
