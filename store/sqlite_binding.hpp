#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// Binding by parameter name, so a statement's text can change its parameter
// order without breaking a caller. Results are not inspected: a name that is
// missing binds nothing and the statement fails in SQLite's ordinary way.
namespace zolvan::fetcher {

inline int parameter(sqlite3_stmt *statement, const char *name) {
  return sqlite3_bind_parameter_index(statement, name);
}

inline void bind_int(sqlite3_stmt *statement, const char *name, int value) {
  sqlite3_bind_int(statement, parameter(statement, name), value);
}

inline void bind_int64(sqlite3_stmt *statement, const char *name, std::int64_t value) {
  sqlite3_bind_int64(statement, parameter(statement, name), value);
}

inline void bind_double(sqlite3_stmt *statement, const char *name, double value) {
  sqlite3_bind_double(statement, parameter(statement, name), value);
}

/// Binds without a copy: `text` must outlive the statement's next steps.
inline void bind_text(sqlite3_stmt *statement, const char *name, const std::string &text) {
  sqlite3_bind_text(statement, parameter(statement, name), text.data(),
                    static_cast<int>(text.size()), SQLITE_STATIC);
}

} // namespace zolvan::fetcher
