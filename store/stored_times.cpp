#include "store/stored_times.hpp"

namespace zolvan::fetcher {

namespace {

// Served by the primary key's index in its own order: no sort, and every
// symbol's times arrive together, oldest first.
constexpr const char *SELECT_FUNDING_TIMES =
    "SELECT symbol, ts FROM fundings WHERE exchange = :exchange AND ts >= :from AND ts < :till "
    "ORDER BY symbol, ts;";

} // namespace

stored_times::stored_times(Database &db, exchange exchange, const commons::time_point &from,
                           const commons::time_point &till, const char *where)
    // Prepared here, not with the store's own statements: a run that neither
    // audits nor measures never needs it.
    : select_(db, SELECT_FUNDING_TIMES, where) {
  select_.bind(":exchange", static_cast<int>(exchange));
  select_.bind(":from", commons::to_milliseconds(from));
  select_.bind(":till", commons::to_milliseconds(till));
}

std::optional<stored_times::row> stored_times::next() {
  if (!select_.step()) return std::nullopt;
  return row{select_.column_text(0), select_.column_int64(1)};
}

} // namespace zolvan::fetcher
