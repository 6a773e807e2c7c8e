#pragma once

#include <string>
#include <vector>

#include "commons/enumerations.hpp"
#include "commons/time_point.hpp"

namespace zolvan::fetcher {

class Database;

/// A symbol's latest backfill that did not complete, as the store records it.
struct unfinished_backfill {
  std::string symbol;
  commons::time_point requested_start;

  bool operator==(const unfinished_backfill &) const = default;
};

/// Records in the table "backfills", made by the first record, that a
/// backfill of `symbol` from `requested_start` begins: it replaces the
/// symbol's record before, and is not completed until it says so.
void record_backfill_start(Database &db, dozozur::exchange exchange, const std::string &symbol,
                           commons::time_point requested_start);
/// Records that the symbol's backfill has reached back to `reached`, unless
/// it had reached further.
void record_backfill_reached(Database &db, dozozur::exchange exchange, const std::string &symbol,
                             commons::time_point reached);
/// Records that the symbol's backfill completed.
void record_backfill_completed(Database &db, dozozur::exchange exchange, const std::string &symbol);

/// The symbols of `exchange` whose latest backfill did not complete, in
/// symbol order; none from a store without the table, which may sit on
/// read-only storage. A failure throws at `where`.
std::vector<unfinished_backfill> unfinished_backfills(Database &db, dozozur::exchange exchange,
                                                      const char *where);

} // namespace zolvan::fetcher
