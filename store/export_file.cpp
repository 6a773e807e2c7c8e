#include "store/export_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commons/exception.hpp"

namespace zolvan::fetcher {

namespace {

/// The permission bits a file made by fopen would get: 0666 less the umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

} // namespace

void export_file::file_closer::operator()(std::FILE *file) const {
  // Only reached on a path that already reports a failure.
  static_cast<void>(std::fclose(file));
}

export_file::export_file(std::filesystem::path path) : path_(std::move(path)), target_(path_) {
  struct stat existing {};
  const bool exists = ::stat(path_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    out_.reset(std::fopen(path_.c_str(), "w"));
    if (!out_) fail(errno);
    return;
  }
  // Beside the file a link names, so that the link stays and the move
  // stays on one filesystem.
  std::error_code ignored;
  if (exists && std::filesystem::is_symlink(path_, ignored))
    target_ = std::filesystem::canonical(path_, ignored);
  if (target_.empty()) fail(ENOENT);

  std::string name = target_.string() + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) fail(errno);
  temporary_ = name;
  // mkstemp makes it 0600; the file replaced keeps its mode and owner, a new
  // one gets what fopen would give it.
  if (exists) {
    static_cast<void>(::fchown(descriptor, existing.st_uid, existing.st_gid));
    static_cast<void>(::fchmod(descriptor, existing.st_mode & 07777));
  } else {
    static_cast<void>(::fchmod(descriptor, new_file_mode()));
  }
  out_.reset(::fdopen(descriptor, "w"));
  if (!out_) {
    const int error = errno;
    ::close(descriptor);
    fail(error);
  }
}

export_file::~export_file() {
  out_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void export_file::write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size()) fail(errno);
}

void export_file::complete() {
  // Buffered data reaches the disk only now; a full disk shows up here.
  if (std::fflush(out_.get()) != 0) fail(errno);
  // On the disk before it takes the old file's place: after a crash the name
  // holds the old file or the new one, never an empty one.
  if (!temporary_.empty() && ::fsync(::fileno(out_.get())) != 0) fail(errno);
  if (std::fclose(out_.release()) != 0) fail(errno);
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  temporary_.clear();
}

void export_file::fail(int error) const {
  throw zolvan::exception("Export file could not be written: " + path_.string(),
                          std::strerror(error), EXPORT_LOCATION);
}

} // namespace zolvan::fetcher
