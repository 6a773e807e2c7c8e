#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct stat;

namespace zolvan::fetcher {

/// Where the export reports its failures.
inline constexpr const char *EXPORT_LOCATION = "zolvan::fetcher::Database::export_fundings()";

/// The export path that names standard output.
inline constexpr const char *STANDARD_OUTPUT = "-";

/// The export's file. A regular file (new, or replacing one) is written under
/// a temporary name beside it and moved over it only once complete, so that
/// a failed export leaves the previous file as it was and no half of a new
/// one; anything else (a device, a pipe) is written in place, and so is "-",
/// standard output, as the rows are read. Every failure
/// throws "Export file could not be written: PATH" with the system's reason.
///
/// The database itself (or one of its journals) is never a target. In a
/// directory other accounts may write to (as /tmp), what another account
/// planted there is never written: its link is not followed, its device or
/// FIFO is refused, its regular file is replaced by a new one of the user's
/// own; a refusal throws "Export file is not safe to write: PATH".
class export_file {
public:
  /// `database`: the store's path, as given.
  export_file(std::filesystem::path path, const std::filesystem::path &database);
  /// Removes the temporary file unless the export was completed.
  ~export_file();
  export_file(const export_file &) = delete;
  export_file &operator=(const export_file &) = delete;

  void write(std::string_view bytes);
  /// Closes the file and puts it in its place.
  void complete();

private:
  struct file_closer {
    void operator()(std::FILE *file) const;
  };
  /// An open file descriptor, closed with its owner.
  class descriptor {
  public:
    explicit descriptor(int number = -1) : number_(number) {}
    ~descriptor();
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    descriptor &operator=(descriptor &&other) noexcept;

    int get() const { return number_; }
    bool is_open() const { return number_ >= 0; }
    int release();

  private:
    int number_;
  };

  /// Opens what `target` names, links followed while `links_left` lasts.
  void open_target(const std::filesystem::path &target, int links_left);
  /// Opens a temporary file beside the target, with what it keeps of
  /// `replaced` (none: a new file).
  void create_beside(const struct stat *replaced, bool shared_directory);
  [[noreturn]] void fail(int error) const;
  [[noreturn]] void refuse(const std::string &reason) const;

  std::filesystem::path path_; // as the command line gave it
  descriptor directory_;       // of the file it names, links followed
  std::string name_;           // of that file in `directory_`
  std::string temporary_;      // in `directory_`; empty when written in place
  std::unique_ptr<std::FILE, file_closer> out_;
};

} // namespace zolvan::fetcher
