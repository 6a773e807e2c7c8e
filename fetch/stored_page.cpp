#include "fetch/stored_page.hpp"

#include <algorithm>

#include "commons/exception.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

stored_page store_funding_rows(transaction &open, dozozur::exchange exchange,
                               const std::vector<funding_row> &rows, const std::string &symbol,
                               commons::time_point window_start, const char *where) {
  stored_page stored{commons::time_point::max(), commons::time_point::min()};
  for (const auto &row : rows) {
    const auto funding_time = round_to_second(row.milliseconds);
    stored.oldest = std::min(stored.oldest, funding_time);
    stored.newest = std::max(stored.newest, funding_time);
    if (funding_time < window_start) continue;
    try {
      open.database().insert_funding(exchange, symbol, funding_time, row.rate);
    } catch (zolvan::exception &e) {
      open.rollback();
      e.trace.emplace_back(where);
      throw;
    }
    ++stored.rows;
  }
  return stored;
}

void check_reaches_latest_stored(const stored_page &page, commons::time_point latest_stored,
                                 const char *where) {
  if (page.newest < latest_stored)
    throw zolvan::exception(
        "Exchange returned fundings older than the latest stored one",
        "newest received: " + commons::time_point_to_gmt_timestamp(page.newest) +
            ", latest stored: " + commons::time_point_to_gmt_timestamp(latest_stored),
        where);
}

} // namespace zolvan::fetcher
