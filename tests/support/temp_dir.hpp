#pragma once

#include <filesystem>

namespace zolvan::testing {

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

} // namespace zolvan::testing
