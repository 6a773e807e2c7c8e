#include "fetch/stored_page.hpp"

#include <algorithm>

#include "commons/exception.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

void check_not_in_future(const std::vector<funding_row> &rows, commons::time_point now,
                         const char *where) {
  for (const auto &row : rows) {
    const auto funding_time = round_to_second(row.milliseconds);
    if (funding_time > now + FUTURE_TOLERANCE)
      throw zolvan::exception("Exchange returned a funding time in the future",
                              commons::time_point_to_gmt_timestamp(funding_time), where);
  }
}

stored_page page_in_window(const std::vector<funding_row> &rows, const fetch_window &window) {
  stored_page page{commons::time_point::max(), commons::time_point::min()};
  for (const auto &row : rows) {
    const auto funding_time = round_to_second(row.milliseconds);
    page.oldest = std::min(page.oldest, funding_time);
    page.newest = std::max(page.newest, funding_time);
    if (funding_time >= window.start && funding_time <= window.end) ++page.rows;
  }
  return page;
}

void store_funding_rows(transaction &open, dozozur::exchange exchange,
                        const std::vector<funding_row> &rows, const std::string &symbol,
                        const fetch_window &window, const char *where) {
  for (const auto &row : rows) {
    const auto funding_time = round_to_second(row.milliseconds);
    if (funding_time < window.start || funding_time > window.end) continue;
    try {
      open.database().insert_funding(exchange, symbol, funding_time, row.rate);
    } catch (zolvan::exception &e) {
      open.rollback();
      e.trace.emplace_back(where);
      throw;
    }
  }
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
