#include "support/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace zolvan::testing {

namespace {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace

process_result run_process(const std::vector<std::string> &argv, const process_options &options) {
  // Output goes to files rather than pipes: no deadlock on large output.
  const temp_dir capture;
  const auto out_path = capture.path() / "stdout";
  const auto err_path = capture.path() / "stderr";

  std::vector<char *> c_argv;
  for (const auto &arg : argv) c_argv.push_back(const_cast<char *>(arg.c_str()));
  c_argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    for (const auto &[name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
  }
  process_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::filesystem::path dozozur_binary() { return DOZOZUR_BINARY; }

process_result run_dozozur(const std::vector<std::string> &args, const process_options &options) {
  std::vector<std::string> argv{dozozur_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, options);
}

} // namespace zolvan::testing
