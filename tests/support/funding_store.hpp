#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace zolvan::testing::store {

/// A plain SQLite connection for preparing and inspecting a database file
/// beside the tool, so that tests do not check the store with itself.
class sqlite_file {
public:
  explicit sqlite_file(const std::filesystem::path &path);
  ~sqlite_file();
  sqlite_file(const sqlite_file &) = delete;
  sqlite_file &operator=(const sqlite_file &) = delete;

  /// Runs `sql`, throwing std::runtime_error with SQLite's message on failure.
  void execute(const std::string &sql);
  /// Creates the "fundings" table in the layout the tool uses.
  void create_fundings_table();
  void insert_funding(int exchange, const std::string &symbol, std::int64_t ts_milliseconds,
                      double rate);
  /// The first column of every row of `sql`, as text ("NULL" for a NULL).
  std::vector<std::string> column(const std::string &sql);

private:
  sqlite3 *db_ = nullptr;
};

/// Milliseconds since the epoch of a UTC calendar time.
std::int64_t utc_milliseconds(int year, int month, int day, int hour, int minute = 0,
                              int second = 0);

/// The messages of the timestamped log lines in `output`, styles removed.
std::vector<std::string> log_messages(const std::string &output);

/// `output` without its ANSI style sequences.
std::string without_styles(const std::string &output);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

} // namespace zolvan::testing::store
