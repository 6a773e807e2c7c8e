#pragma once

#include <filesystem>
#include <string>

#include "support/funding_store.hpp"

namespace zolvan::testing {

/// The answer of "PRAGMA integrity_check" for the database at `path`, its
/// rows joined by line feeds: "ok" for a sound file. The connection may
/// write, so a journal left by a killed writer is rolled back first, as the
/// tool's next run would do.
inline std::string integrity_check(const std::filesystem::path &path) {
  std::string answer;
  for (const auto &row : store::sqlite_file(path).column("PRAGMA integrity_check"))
    answer += (answer.empty() ? "" : "\n") + row;
  return answer;
}

/// Whether the database at `path` has the table "fundings" (a run killed
/// early may not have created it).
inline bool has_fundings_table(const std::filesystem::path &path) {
  return store::sqlite_file(path).column(
             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'fundings'") ==
         std::vector<std::string>{"1"};
}

} // namespace zolvan::testing
