#pragma once

#include <mutex>

namespace zolvan::fetcher {

class Database;

/// A transaction of the store, begun on construction: the writes of a page or
/// an update, or the reads of an export that must agree. One that ends
/// neither committed nor rolled back (a failure unwinding past it) is rolled
/// back, so nothing of it stays stored; a failure of that rollback is not
/// reported over the failure that caused it. It keeps the store's connection
/// for its thread alone until it ends (see Database::exclusive_use).
class transaction {
public:
  explicit transaction(Database &db);
  ~transaction();
  transaction(const transaction &) = delete;
  transaction &operator=(const transaction &) = delete;
  transaction(transaction &&) = delete;
  transaction &operator=(transaction &&) = delete;

  Database &database() const { return db_; }

  void commit();
  /// Rolls back at once, throwing as Database::rollback does.
  void rollback();

private:
  Database &db_;
  std::unique_lock<std::recursive_mutex> use_;
  bool open_ = true;
};

} // namespace zolvan::fetcher
