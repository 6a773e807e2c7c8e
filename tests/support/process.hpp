#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zolvan::testing {

namespace fs = std::filesystem;

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the owner goes.
class temp_dir {
public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

/// The whole content of the file at `path`; throws if it cannot be read.
std::string read_file(const std::filesystem::path &path);

/// Replaces the content of the file at `path` by `content`.
void write_file(const std::filesystem::path &path, const std::string &content);

struct process_result {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output, unless it went to a terminal
  std::string err;      // standard error, unless it went to a terminal
  std::string terminal; // every byte the pseudo-terminal passed on, if there was one
};

struct process_options {
  std::filesystem::path working_directory; // empty: the current one
  // Set on top of the inherited one, from which NO_COLOR is taken out: the
  // tests' expectations must not depend on the shell that runs them.
  std::map<std::string, std::string> environment;
};

/// A pseudo-terminal in place of a child's standard error, and of its
/// standard output too when `with_output`. It passes on what it receives as
/// a terminal does (a line feed comes out as carriage return and line feed).
struct pseudo_terminal {
  unsigned short columns = 0; // the width it reports; 0 as one that nobody sized
  bool with_output = false;
};

using optional_terminal = std::optional<pseudo_terminal>;

/// A process running beside the test (argv[0] looked up in PATH), for tests
/// that act on it while it runs (kill it, lock its database). Its output goes
/// to files that `wait` reads. A child still running when the owner goes is
/// killed and reaped.
class child_process {
public:
  explicit child_process(const std::vector<std::string> &argv, const process_options &options = {},
                         const optional_terminal &terminal = std::nullopt);
  ~child_process();
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;

  /// Sends `signal` unless the child has already been reaped.
  void send_signal(int signal) const;

  /// The child's process id (another process's once the child is reaped).
  pid_t pid() const { return pid_; }

  /// Waits at most `timeout` for the end of the child; whether it ended.
  bool ended_within(std::chrono::milliseconds timeout);

  /// Waits for the end of the child and collects its output.
  process_result wait();

private:
  /// Keeps what the pseudo-terminal passes on until the child and every
  /// other holder of the terminal have closed it, or the child has ended and
  /// the terminal stays silent.
  void read_terminal();
  void stop_reading_terminal();

  temp_dir capture_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  int terminal_ = -1; // the pseudo-terminal's reading end
  std::atomic<bool> ended_{false};
  std::string terminal_bytes_;
  std::thread terminal_reader_;
};

/// Runs `argv` to its end and collects its output.
process_result run_process(const std::vector<std::string> &argv,
                           const process_options &options = {},
                           const optional_terminal &terminal = std::nullopt);

/// Path of the tool's executable under test.
std::filesystem::path dozozur_binary();

/// Runs the tool with `args`.
process_result run_dozozur(const std::vector<std::string> &args,
                           const process_options &options = {});

} // namespace zolvan::testing
