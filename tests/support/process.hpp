#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zolvan::testing {

struct process_result {
  int status = -1; // exit status, or 128 + signal number
  std::string out; // standard output
  std::string err; // standard error
};

struct process_options {
  std::filesystem::path working_directory;        // empty: the current one
  std::map<std::string, std::string> environment; // set on top of the inherited one
};

/// Runs `argv` (argv[0] looked up in PATH) to its end and collects its output.
process_result run_process(const std::vector<std::string> &argv,
                           const process_options &options = {});

/// Path of the tool's executable under test.
std::filesystem::path dozozur_binary();

/// Runs the tool with `args`.
process_result run_dozozur(const std::vector<std::string> &args,
                           const process_options &options = {});

} // namespace zolvan::testing
