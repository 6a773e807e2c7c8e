/*
 * Runs a program in a forked child and collects its exit status and output. The constructor sends
 * standard output and error to files in a temporary directory; if a pseudo-terminal is asked for,
 * a reader thread gathers what arrives there. Waiting reaps the child first, then stops the
 * reader, then reads the files. A reaped flag keeps the process id from being waited for or
 * signalled again, and an ended flag tells the reader that silence now means the end.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zolvan::testing {

namespace {

// Rows of a pseudo-terminal with a width; nothing the tests read depends on it.
constexpr unsigned short TERMINAL_ROWS = 24;

} // namespace

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dozozur-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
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
  // Flushing brings out write errors still hidden by buffering; a failed open is caught here too,
  // as the stream is already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

child_process::child_process(const std::vector<std::string> &argv, const process_options &options,
                             const optional_terminal &terminal) {
  const auto out_path = capture_.path() / "stdout";
  const auto err_path = capture_.path() / "stderr";
  // Made here, so that `wait` finds them even if the child fails to open them.
  write_file(out_path, "");
  write_file(err_path, "");
  std::vector<char *> c_argv;
  for (const auto &arg : argv)
    c_argv.push_back(const_cast<char *>(arg.c_str()));
  c_argv.push_back(nullptr);

  int terminal_end = -1; // the child's end of the pseudo-terminal
  if (terminal) {
    winsize size{};
    size.ws_col = terminal->columns;
    // A width of 80 gives 24 by 80, a width of 0 gives 0 by 0, a terminal that reports no size.
    size.ws_row = terminal->columns == 0 ? 0 : TERMINAL_ROWS;
    if (openpty(&terminal_, &terminal_end, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
  }

  pid_ = fork();
  if (pid_ < 0) {
    if (terminal) {
      close(terminal_end);
      close(terminal_);
    }
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    const int in = open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio buffers copied from the parent. The caller sees 126
    // for failed setup and 127 for a failed exec as the status.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (terminal) {
      // Replaces the file just put on descriptor 2, so the captured stderr stays empty in a
      // terminal run.
      dup2(terminal_end, 2);
      if (terminal->with_output) dup2(terminal_end, 1);
      close(terminal_end);
      close(terminal_);
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    // Cleared before the loop, so that a test can still set it through `options.environment`.
    unsetenv("NO_COLOR");
    for (const auto &[name, value] : options.environment)
      setenv(name.c_str(), value.c_str(), 1);
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }
  if (terminal) {
    // While the parent held this end open, the reader would never get EIO.
    close(terminal_end);
    terminal_reader_ = std::thread([this] { read_terminal(); });
  }
}

child_process::~child_process() {
  if (!reaped_) {
    send_signal(SIGKILL);
    while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
  }
  stop_reading_terminal();
}

void child_process::read_terminal() {
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal_, POLLIN, 0};
    // The 100 ms limit lets the loop notice `ended_` even when no bytes come.
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return;
    if (polled == 0) {
      // Nothing more comes once the child has ended, even if a process of
      // its own still holds the terminal.
      if (ended_) return;
      continue;
    }
    const auto got = read(terminal_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // EIO: no process holds the terminal any longer.
    if (got <= 0) return;
    terminal_bytes_.append(buffer, static_cast<std::size_t>(got));
  }
}

// Joins before closing, so the reader never polls a closed descriptor. Output already in the
// terminal is still read, since the reader checks `ended_` only when a poll finds nothing. A
// second call, from the destructor after `wait`, does nothing more.
void child_process::stop_reading_terminal() {
  ended_ = true;
  if (terminal_reader_.joinable()) terminal_reader_.join();
  if (terminal_ >= 0) close(terminal_);
  terminal_ = -1;
}

void child_process::send_signal(int signal) const {
  // A reaped pid may already belong to another process.
  if (!reaped_) kill(pid_, signal);
}

// Polls at least once, even with a zero timeout. On false the child keeps running and can still be
// waited for; on true its status is kept for `wait`.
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
  stop_reading_terminal();
  process_result result;
  // An exit code of 3 stays 3; death by SIGKILL, signal 9, gives 137, as a shell reports it.
  result.status =
      WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : 128 + WTERMSIG(wait_status_);
  result.out = read_file(capture_.path() / "stdout");
  result.err = read_file(capture_.path() / "stderr");
  result.terminal = std::move(terminal_bytes_);
  return result;
}

process_result run_process(const std::vector<std::string> &argv, const process_options &options,
                           const optional_terminal &terminal) {
  // The temporary child object, and its capture directory, last until the result has been built.
  return child_process(argv, options, terminal).wait();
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
