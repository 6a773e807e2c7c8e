/*
 * Reads and writes SQLite database files directly, and offers small helpers for calendar times,
 * console text and whole files. A sqlite_file owns one connection from its constructor to its
 * destructor, and no statement outlives the call that made it unless that call is still running.
 * Failures surface as std::runtime_error, with SQLite's message for a database and the path for a
 * file.
 */
#include "support/funding_store.hpp"

#include <sqlite3.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zolvan::testing::store {

sqlite_file::sqlite_file(const std::filesystem::path &path) {
  const int result = sqlite3_open(path.c_str(), &db_);
  // sqlite3_open usually hands out a handle even when it fails. It must be closed here, since the
  // destructor does not run for a constructor that throws, and the message must be copied before
  // that.
  if (result != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error(message);
  }
}

sqlite_file::~sqlite_file() {
  sqlite3_close(db_);
}

void sqlite_file::execute(const std::string &sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The error text belongs to SQLite's allocator, so it is copied before sqlite3_free; freeing a
    // null pointer does nothing.
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void sqlite_file::create_fundings_table() {
  // The primary key refuses a second row of the same exchange, symbol and time, whatever its rate.
  execute("CREATE TABLE fundings (exchange INTEGER NOT NULL, symbol TEXT NOT NULL, ts INTEGER NOT "
          "NULL, rate REAL NOT NULL, CONSTRAINT est PRIMARY KEY (exchange, symbol, ts))");
}

void sqlite_file::insert_funding(int exchange, const std::string &symbol,
                                 std::int64_t ts_milliseconds, double rate) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO fundings VALUES (?, ?, ?, ?)", -1, &statement,
                         nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_bind_int(statement, 1, exchange);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
  sqlite3_bind_text(statement, 2, symbol.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 3, ts_milliseconds);
  sqlite3_bind_double(statement, 4, rate);
  const int result = sqlite3_step(statement);
  // Finalized before the check, so that a refused row, such as a duplicate key, leaves no open
  // statement behind when this throws.
  sqlite3_finalize(statement);
  if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
}

std::vector<std::string> sqlite_file::column(const std::string &sql) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
  std::vector<std::string> values;
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    // The pointer holds only until the next step, so the text is copied into `values` at once.
    const auto *text = sqlite3_column_text(statement, 0);
    values.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "NULL");
  }
  sqlite3_finalize(statement);
  // The loop also ends on an error, such as a locked database; the rows read until then are
  // dropped.
  if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  return values;
}

std::int64_t utc_milliseconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm takes the fields as UTC, whatever the local time zone.
  return static_cast<std::int64_t>(timegm(&utc)) * 1000;
}

std::string without_styles(const std::string &output) {
  static const std::regex style("\x1b\\[[0-9;]*m");
  return std::regex_replace(output, style, "");
}

std::vector<std::string> log_messages(const std::string &output) {
  // Anchored at the line's start, so styles must be stripped first. "01.02.24 00:00:00.123 done"
  // gives "done"; a line without a timestamp, such as the rest of a wrapped message, is skipped.
  static const std::regex log_line(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(without_styles(output));
  std::string line;
  std::smatch match;
  while (std::getline(lines, line))
    if (std::regex_match(line, match, log_line)) messages.push_back(match[1]);
  return messages;
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  // An empty file only sets the fail bit of `content`, so the result is an empty string.
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Buffered output may fail only when flushed; a file that could not be opened is caught here
  // too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

} // namespace zolvan::testing::store
