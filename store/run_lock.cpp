#include "store/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "commons/exception.hpp"
#include "console/console.hpp"

namespace zolvan::fetcher {

namespace {

using namespace std::chrono_literals;

// How often a waiting run tries the lock again: flock has no timed wait.
constexpr auto RETRY_INTERVAL = 100ms;

} // namespace

run_lock::run_lock(const std::filesystem::path &database, std::chrono::seconds wait)
    : path_(database.string() + ".lock") {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool waiting = false;
  while (true) {
    // Read-only is enough for flock, and lets a file that is there be locked
    // where it could not be made.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
      const int error = errno;
      if (error == EROFS) return;
      fail("Lock file could not be opened: ", error);
    }
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
      if (holds_named_file()) return;
    } else if (errno != EWOULDBLOCK) {
      fail("Lock file could not be locked: ", errno);
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw zolvan::exception("Another run holds the lock on this database: " + path_,
                                RUN_LOCK_LOCATION);
      }
      if (!waiting) console::log("Waiting for another run on this database...");
      waiting = true;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(RETRY_INTERVAL, deadline - now));
    }
    ::close(descriptor_);
  }
}

run_lock::~run_lock() {
  if (descriptor_ < 0) return;
  // Removed while still locked, so that no run locks a file nobody can
  // find again; one that cannot be removed does no harm.
  static_cast<void>(::unlink(path_.c_str()));
  ::close(descriptor_);
}

bool run_lock::holds_named_file() const {
  struct stat locked {};
  struct stat named {};
  return ::fstat(descriptor_, &locked) == 0 && ::stat(path_.c_str(), &named) == 0 &&
         locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

void run_lock::fail(const std::string &message, int error) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  throw zolvan::exception(message + path_, std::strerror(error), RUN_LOCK_LOCATION);
}

} // namespace zolvan::fetcher
