#include "store/backfill_record.hpp"

#include "store/database.hpp"
#include "store/statement.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *CREATE_TABLE_BACKFILLS =
    "CREATE TABLE IF NOT EXISTS \"backfills\" (\"exchange\" INTEGER NOT NULL,\"symbol\" TEXT NOT "
    "NULL,\"requested_start\" INTEGER NOT NULL,\"reached\" INTEGER,\"completed\" INTEGER NOT "
    "NULL,PRIMARY KEY(\"exchange\",\"symbol\")) WITHOUT ROWID;";
constexpr const char *REPLACE_BACKFILL =
    "INSERT OR REPLACE INTO \"backfills\" "
    "(\"exchange\",\"symbol\",\"requested_start\",\"reached\",\"completed\") "
    "VALUES (:exchange,:symbol,:requested_start,NULL,0);";
constexpr const char *UPDATE_REACHED =
    "UPDATE \"backfills\" SET \"reached\"=min(coalesce(\"reached\",:reached),:reached) "
    "WHERE \"exchange\"=:exchange AND \"symbol\"=:symbol;";
constexpr const char *UPDATE_COMPLETED =
    "UPDATE \"backfills\" SET \"completed\"=1 WHERE \"exchange\"=:exchange AND \"symbol\"=:symbol;";
constexpr const char *SELECT_UNFINISHED =
    "SELECT \"symbol\",\"requested_start\" FROM \"backfills\" WHERE \"exchange\"=:exchange AND "
    "\"completed\"=0 ORDER BY \"symbol\";";

/// Runs `sql` with the symbol's key bound, and `milliseconds` under `name`
/// if given.
void write_record(Database &db, const char *sql, dozozur::exchange exchange,
                  const std::string &symbol, const char *where, const char *name = nullptr,
                  std::int64_t milliseconds = 0) {
  statement write(db, sql, where);
  write.bind(":exchange", static_cast<int>(exchange));
  write.bind(":symbol", symbol);
  if (name != nullptr) write.bind(name, milliseconds);
  write.execute();
}

} // namespace

void record_backfill_start(Database &db, dozozur::exchange exchange, const std::string &symbol,
                           commons::time_point requested_start) {
  constexpr const char *where = "zolvan::fetcher::record_backfill_start()";
  statement(db, CREATE_TABLE_BACKFILLS, where).execute();
  write_record(db, REPLACE_BACKFILL, exchange, symbol, where, ":requested_start",
               commons::to_milliseconds(requested_start));
}

void record_backfill_reached(Database &db, dozozur::exchange exchange, const std::string &symbol,
                             commons::time_point reached) {
  write_record(db, UPDATE_REACHED, exchange, symbol, "zolvan::fetcher::record_backfill_reached()",
               ":reached", commons::to_milliseconds(reached));
}

void record_backfill_completed(Database &db, dozozur::exchange exchange,
                               const std::string &symbol) {
  write_record(db, UPDATE_COMPLETED, exchange, symbol,
               "zolvan::fetcher::record_backfill_completed()");
}

std::vector<unfinished_backfill> unfinished_backfills(Database &db, dozozur::exchange exchange,
                                                      const char *where) {
  std::vector<unfinished_backfill> unfinished;
  if (!table_exists(db, "backfills", where)) return unfinished;
  statement query(db, SELECT_UNFINISHED, where);
  query.bind(":exchange", static_cast<int>(exchange));
  while (query.step())
    unfinished.push_back(
        {std::string(query.column_text(0)), commons::from_milliseconds(query.column_int64(1))});
  return unfinished;
}

} // namespace zolvan::fetcher
