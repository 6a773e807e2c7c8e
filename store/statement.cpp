#include "store/statement.hpp"

#include <sqlite3.h>

#include "commons/exception.hpp"
#include "store/database.hpp"

namespace zolvan::fetcher {

void statement::finalizer::operator()(sqlite3_stmt *prepared) const {
  sqlite3_finalize(prepared);
}

statement::statement(Database &db, std::string_view sql, const char *where)
    : statement(db, sql, where, db.exclusive_use()) {}

statement::statement(Database &db, std::string_view sql, const char *where, kept_t)
    : statement(db, sql, where, std::unique_lock<std::recursive_mutex>()) {}

statement::statement(Database &db, std::string_view sql, const char *where,
                     std::unique_lock<std::recursive_mutex> use)
    : db_(db), use_(std::move(use)), where_(where) {
  sqlite3_stmt *raw = nullptr;
  const int result =
      sqlite3_prepare_v2(db.db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  prepared_.reset(raw);
  // A "fundings" table of another layout fails here; say so now rather than
  // fail obscurely on first use.
  db_.check(result, SQLITE_OK, where_);
}

void statement::reset(const char *where) {
  where_ = where;
  // Not checked: after a failed step it answers that step's error again,
  // already reported; checking it would turn one failed insert into a false
  // failure of the next, healthy use.
  sqlite3_reset(prepared_.get());
}

void statement::finish() {
  // Not checked: it answers only what the last step did, already checked.
  sqlite3_reset(prepared_.get());
}

int statement::parameter(const char *name) const {
  const int index = sqlite3_bind_parameter_index(prepared_.get(), name);
  // SQLite would bind nothing and answer a misleading "column index out of
  // range" for it.
  if (index == 0)
    throw zolvan::exception("no parameter " + std::string(name) + " in the statement", where_);
  return index;
}

void statement::bind(const char *name, int value) {
  db_.check(sqlite3_bind_int(prepared_.get(), parameter(name), value), SQLITE_OK, where_);
}

void statement::bind(const char *name, std::int64_t value) {
  db_.check(sqlite3_bind_int64(prepared_.get(), parameter(name), value), SQLITE_OK, where_);
}

void statement::bind(const char *name, double value) {
  db_.check(sqlite3_bind_double(prepared_.get(), parameter(name), value), SQLITE_OK, where_);
}

void statement::bind(const char *name, const std::string &text) {
  db_.check(sqlite3_bind_text(prepared_.get(), parameter(name), text.data(),
                              static_cast<int>(text.size()), SQLITE_STATIC),
            SQLITE_OK, where_);
}

void statement::bind_null(const char *name) {
  db_.check(sqlite3_bind_null(prepared_.get(), parameter(name)), SQLITE_OK, where_);
}

bool statement::step() {
  const int result = sqlite3_step(prepared_.get());
  if (result == SQLITE_ROW) return true;
  db_.check(result, SQLITE_DONE, where_);
  return false;
}

void statement::execute() {
  const int result = sqlite3_step(prepared_.get());
  if (result == SQLITE_DONE) return;
  try {
    db_.check(result, SQLITE_DONE, where_);
  } catch (...) {
    // A write left busy counts as a statement in progress until its next
    // use: the commit of another write in between would fail for it.
    sqlite3_reset(prepared_.get());
    throw;
  }
}

bool statement::column_is_null(int column) const {
  return sqlite3_column_type(prepared_.get(), column) == SQLITE_NULL;
}

int statement::column_int(int column) const {
  return sqlite3_column_int(prepared_.get(), column);
}

std::int64_t statement::column_int64(int column) const {
  return sqlite3_column_int64(prepared_.get(), column);
}

double statement::column_double(int column) const {
  return sqlite3_column_double(prepared_.get(), column);
}

std::string_view statement::column_text(int column) const {
  // The text first, then its length, as SQLite asks.
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(prepared_.get(), column));
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(prepared_.get(), column))};
}

bool table_exists(Database &db, const std::string &table, const char *where) {
  statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :table;",
                  where);
  query.bind(":table", table);
  return query.step();
}

} // namespace zolvan::fetcher
