#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace zolvan::fetcher {

/// Where the export reports its failures.
inline constexpr const char *EXPORT_LOCATION = "zolvan::fetcher::Database::export_fundings()";

/// The export's file. A regular file (new, or replacing one) is written under
/// a temporary name beside it and moved over it only once complete, so that
/// a failed export leaves the previous file as it was and no half of a new
/// one; anything else (a device, a pipe) is written in place. Every failure
/// throws "Export file could not be written: PATH" with the system's reason.
class export_file {
public:
  explicit export_file(std::filesystem::path path);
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

  [[noreturn]] void fail(int error) const;

  std::filesystem::path path_;      // as the command line gave it
  std::filesystem::path target_;    // the file it names, links followed
  std::filesystem::path temporary_; // empty when written in place
  std::unique_ptr<std::FILE, file_closer> out_;
};

} // namespace zolvan::fetcher
