#include "store/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "commons/exception.hpp"

namespace zolvan::fetcher {

namespace {

/// Links followed in a row before giving up, as the kernel does.
constexpr int MAX_LINKS = 40;

/// The permission bits a file made by fopen would get: 0666 less the umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool same_file(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// Whether accounts other than its owner may add, replace or plant entries
/// in the directory, as in /tmp (sticky or not).
bool others_may_write(const struct stat &directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "a special file";
}

std::string planted_by_another(const struct stat &node) {
  return kind_of(node.st_mode) + " owned by uid " + std::to_string(node.st_uid) +
         " in a directory others may write to";
}

/// The directory a path's last name is in, as a device and inode: none when
/// it cannot be read.
std::optional<struct stat> directory_of(const std::filesystem::path &path) {
  struct stat directory {};
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  if (::stat(parent.c_str(), &directory) != 0) return std::nullopt;
  return directory;
}

/// Throws when `path` is the database at `database` or one of the files
/// SQLite keeps beside it: the same file (links followed), or the same name
/// in the same directory for one that does not exist yet (the "-wal" is made
/// when the export first reads). Replacing any of them loses the store.
void refuse_the_database(const std::filesystem::path &path, const std::filesystem::path &database) {
  // SQLite keeps its journals beside the file a linked database names.
  std::error_code unresolved;
  const auto real = std::filesystem::canonical(database, unresolved);
  const std::filesystem::path &store = unresolved ? database : real;
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  const auto target_directory = directory_of(path);
  const auto store_directory = directory_of(store);
  const bool same_directory =
      target_directory && store_directory && same_file(*target_directory, *store_directory);
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file_name = store.filename().string() + suffix;
    struct stat file {};
    const bool same_name = same_directory && path.filename() == file_name;
    if (same_name || (exists && ::stat((store.string() + suffix).c_str(), &file) == 0 &&
                      same_file(target, file)))
      throw zolvan::exception("Export file is the database: " + path.string(), database.string(),
                              EXPORT_LOCATION);
  }
}

/// A name for a temporary file beside `name`, as mkstemp draws them.
std::string temporary_name(const std::string &name) {
  static constexpr std::string_view LETTERS =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 draw{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> letter(0, LETTERS.size() - 1);
  std::string temporary = name + ".tmp-";
  for (int i = 0; i < 6; ++i)
    temporary += LETTERS[letter(draw)];
  return temporary;
}

} // namespace

void export_file::file_closer::operator()(std::FILE *file) const {
  // Only reached on a path that already reports a failure.
  static_cast<void>(std::fclose(file));
}

export_file::descriptor::~descriptor() {
  if (number_ >= 0) ::close(number_);
}

export_file::descriptor &export_file::descriptor::operator=(descriptor &&other) noexcept {
  if (number_ >= 0) ::close(number_);
  number_ = other.release();
  return *this;
}

int export_file::descriptor::release() {
  const int number = number_;
  number_ = -1;
  return number;
}

export_file::export_file(std::filesystem::path path, const std::filesystem::path &database)
    : path_(std::move(path)) {
  if (path_ == STANDARD_OUTPUT) {
    // A descriptor of its own, so that closing the export leaves the
    // process's standard output open.
    descriptor written(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!written.is_open()) fail(errno);
    out_.reset(::fdopen(written.get(), "w"));
    if (!out_) fail(errno);
    written.release();
    return;
  }
  refuse_the_database(path_, database);
  open_target(path_, MAX_LINKS);
}

void export_file::open_target(const std::filesystem::path &target, int links_left) {
  if (links_left == 0) fail(ELOOP);
  name_ = target.filename().string();
  if (name_.empty()) fail(EISDIR);
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  // Everything below goes through this directory and the name in it, so
  // that what was checked is what gets written or replaced.
  descriptor opened_directory(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened_directory.is_open()) fail(errno);
  directory_ = std::move(opened_directory);
  struct stat directory_status {};
  if (::fstat(directory_.get(), &directory_status) != 0) fail(errno);
  const bool shared = others_may_write(directory_status);

  // Opens a link itself and never a device or a FIFO: nothing blocks and no
  // driver sees an open before the checks.
  const descriptor node(::openat(directory_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.is_open()) {
    if (errno != ENOENT) fail(errno);
    create_beside(nullptr, shared);
    return;
  }
  struct stat status {};
  if (::fstat(node.get(), &status) != 0) fail(errno);

  if (S_ISLNK(status.st_mode)) {
    // The kernel's rule for links in shared directories (protected_symlinks),
    // which not every system switches on.
    if (shared && status.st_uid != ::geteuid() && status.st_uid != directory_status.st_uid)
      refuse(planted_by_another(status));
    // A link that leads nowhere is replaced by the file, as it always was.
    struct stat followed {};
    if (::fstatat(directory_.get(), name_.c_str(), &followed, 0) != 0) {
      create_beside(nullptr, shared);
      return;
    }
    // Read from the link that was checked, not from its name again.
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(node.get(), "", text.data(), text.size());
    if (length < 0) fail(errno);
    text.resize(static_cast<std::size_t>(length));
    const std::filesystem::path next(text);
    open_target(next.is_absolute() ? next : directory / next, links_left - 1);
    return;
  }
  if (S_ISREG(status.st_mode)) {
    create_beside(&status, shared);
    return;
  }
  // A device, a FIFO, a terminal: written in place, in a shared directory
  // only when it is the user's own.
  if (shared && status.st_uid != ::geteuid()) refuse(planted_by_another(status));
  descriptor written(::openat(directory_.get(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!written.is_open()) fail(errno);
  struct stat opened {};
  if (::fstat(written.get(), &opened) != 0) fail(errno);
  if (!same_file(opened, status)) refuse("it was replaced while it was checked");
  out_.reset(::fdopen(written.get(), "w"));
  if (!out_) fail(errno);
  written.release();
}

void export_file::create_beside(const struct stat *replaced, bool shared_directory) {
  descriptor created;
  for (int attempt = 0; attempt < 100 && !created.is_open(); ++attempt) {
    temporary_ = temporary_name(name_);
    created = descriptor(::openat(directory_.get(), temporary_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created.is_open() && errno != EEXIST) break;
  }
  if (!created.is_open()) {
    const int error = errno;
    temporary_.clear();
    fail(error);
  }
  // Made 0600; the file replaced keeps its mode and owner, a new one gets
  // what fopen would give it. In a shared directory only the user's own file
  // is kept so, and without its set-ID and sticky bits: another account's
  // would hand that account the export.
  const bool kept = replaced != nullptr && (!shared_directory || replaced->st_uid == ::geteuid());
  if (kept) {
    static_cast<void>(::fchown(created.get(), replaced->st_uid, replaced->st_gid));
    static_cast<void>(
        ::fchmod(created.get(), replaced->st_mode & (shared_directory ? 0777 : 07777)));
  } else {
    static_cast<void>(::fchmod(created.get(), new_file_mode()));
  }
  out_.reset(::fdopen(created.get(), "w"));
  if (!out_) {
    const int error = errno;
    ::unlinkat(directory_.get(), temporary_.c_str(), 0);
    temporary_.clear();
    fail(error);
  }
  created.release();
}

export_file::~export_file() {
  out_.reset();
  if (!temporary_.empty()) ::unlinkat(directory_.get(), temporary_.c_str(), 0);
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
  if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str()) != 0)
    fail(errno);
  temporary_.clear();
}

void export_file::fail(int error) const {
  throw zolvan::exception("Export file could not be written: " + path_.string(),
                          std::strerror(error), EXPORT_LOCATION);
}

void export_file::refuse(const std::string &reason) const {
  throw zolvan::exception("Export file is not safe to write: " + path_.string(), reason,
                          EXPORT_LOCATION);
}

} // namespace zolvan::fetcher
