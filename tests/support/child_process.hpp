#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zolvan::testing {

/// A process running beside the test, for tests that act on it while it runs
/// (kill it, lock its database). Its output goes to files that `wait` reads.
/// A child still running when the owner goes is killed and reaped.
class child_process {
public:
  explicit child_process(const std::vector<std::string> &argv, const process_options &options = {});
  ~child_process();
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;

  pid_t pid() const { return pid_; }

  /// Sends `signal` unless the child has already been reaped.
  void send_signal(int signal) const;

  /// Waits at most `timeout` for the end of the child; whether it ended.
  bool ended_within(std::chrono::milliseconds timeout);

  /// Waits for the end of the child and collects its output.
  process_result wait();

private:
  temp_dir capture_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
};

} // namespace zolvan::testing
