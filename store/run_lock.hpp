#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace zolvan::fetcher {

/// Where the run lock reports its failures.
inline constexpr const char *RUN_LOCK_LOCATION = "zolvan::fetcher::run_lock::run_lock()";

/// The advisory lock (flock) on "<database>.lock" that keeps two runs from
/// fetching into one database at once: held from construction to
/// destruction, the file there only while it is held. A run that meets
/// another's waits up to `wait` for it (logging once that it waits), then
/// throws "Another run holds the lock on this database: PATH". A lock file
/// that cannot be made or locked throws with the system's reason; on
/// read-only storage, where no run can write, the fetch goes on without a
/// lock and fails on its first write.
class run_lock {
public:
  run_lock(const std::filesystem::path &database, std::chrono::seconds wait);
  /// Removes the file, then releases the lock.
  ~run_lock();
  run_lock(const run_lock &) = delete;
  run_lock &operator=(const run_lock &) = delete;
  run_lock(run_lock &&) = delete;
  run_lock &operator=(run_lock &&) = delete;

private:
  /// Whether the file locked is still the one the path names: the run that
  /// held it before may have removed it, and a third made a new one.
  bool holds_named_file() const;
  [[noreturn]] void fail(const std::string &message, int error);

  std::string path_;
  int descriptor_ = -1; // -1 on read-only storage
};

} // namespace zolvan::fetcher
