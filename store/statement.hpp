#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace zolvan::fetcher {

class Database;

/// A prepared statement of the store, finalised when it goes. Its parameters
/// are bound by name, so that its text can change their order without
/// breaking a caller. Every bind and step result goes through the store's
/// one check, with SQLite's message, at the location of the operation that
/// uses the statement.
class statement {
public:
  /// Prepares `sql` on the store's connection, which it keeps for the
  /// calling thread alone for as long as it lives (see
  /// Database::exclusive_use). A failure throws at `where`, which is also
  /// where the binds and steps fail until a reset names the next use's
  /// location.
  statement(Database &db, std::string_view sql, const char *where);

  /// The store's own statements, prepared once and kept for the run, whose
  /// every use takes the connection instead.
  enum kept_t { kept_by_store };
  statement(Database &db, std::string_view sql, const char *where, kept_t);

  statement(const statement &) = delete;
  statement &operator=(const statement &) = delete;
  statement(statement &&) = delete;
  statement &operator=(statement &&) = delete;
  ~statement() = default;

  /// Starts a use whose failures throw at `where`: the previous use's step
  /// is ended and its bindings may be replaced.
  void reset(const char *where);
  /// Ends the use now rather than at the next reset: a statement left on its
  /// row keeps a read transaction open.
  void finish();

  /// A name the statement lacks throws, naming it.
  void bind(const char *name, int value);
  void bind(const char *name, std::int64_t value);
  void bind(const char *name, double value);
  /// Binds without a copy: `text` must outlive the use's steps.
  void bind(const char *name, const std::string &text);
  void bind(const char *name, std::string &&text) = delete;
  void bind_null(const char *name);

  /// Steps once: true on a row, false past the last one; any other result
  /// throws, so that a failure never passes for the end of the rows.
  [[nodiscard]] bool step();
  /// Runs a statement that answers no rows to its end.
  void execute();

  [[nodiscard]] bool column_is_null(int column) const;
  [[nodiscard]] int column_int(int column) const;
  [[nodiscard]] std::int64_t column_int64(int column) const;
  [[nodiscard]] double column_double(int column) const;
  /// Valid until the next step or reset.
  [[nodiscard]] std::string_view column_text(int column) const;

private:
  struct finalizer {
    void operator()(sqlite3_stmt *prepared) const;
  };

  statement(Database &db, std::string_view sql, const char *where,
            std::unique_lock<std::recursive_mutex> use);

  /// The parameter's index; a name the statement lacks throws.
  int parameter(const char *name) const;

  Database &db_;
  // Released after the statement is finalised.
  std::unique_lock<std::recursive_mutex> use_;
  std::unique_ptr<sqlite3_stmt, finalizer> prepared_;
  const char *where_;
};

/// Whether the store holds a table named `table`: one made by its first
/// write reads as empty until then, also on read-only storage. A failure
/// throws at `where`.
bool table_exists(Database &db, const std::string &table, const char *where);

} // namespace zolvan::fetcher
