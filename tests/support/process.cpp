#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zolvan::testing {

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dozozur-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

child_process::child_process(const std::vector<std::string> &argv, const process_options &options) {
  const auto out_path = capture_.path() / "stdout";
  const auto err_path = capture_.path() / "stderr";
  // Made here, so that `wait` finds them even if the child fails to open them.
  write_file(out_path, "");
  write_file(err_path, "");
  std::vector<char *> c_argv;
  for (const auto &arg : argv)
    c_argv.push_back(const_cast<char *>(arg.c_str()));
  c_argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    for (const auto &[name, value] : options.environment)
      setenv(name.c_str(), value.c_str(), 1);
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }
}

child_process::~child_process() {
  if (reaped_) return;
  send_signal(SIGKILL);
  while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
  }
}

void child_process::send_signal(int signal) const {
  // A reaped pid may already belong to another process.
  if (!reaped_) kill(pid_, signal);
}

bool child_process::ended_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_)
      reaped_ = true;
    else if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

process_result child_process::wait() {
  while (!reaped_) {
    if (waitpid(pid_, &wait_status_, 0) == pid_)
      reaped_ = true;
    else if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  }
  process_result result;
  result.status =
      WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : 128 + WTERMSIG(wait_status_);
  result.out = read_file(capture_.path() / "stdout");
  result.err = read_file(capture_.path() / "stderr");
  return result;
}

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
