// A funding-rate page body as the exchange might send it, stored into an
// in-memory database. Besides crashes and undefined behaviour it checks that
// a failed page leaves no transaction open and nothing stored, that a stored
// page keeps within the window and reports its oldest time and the rows it
// stored, and that its newest time reaches the window start exactly when it
// stored a row or brought one past the window's end. Read as a page of every
// symbol, it keeps only the wanted symbol's rows, each within the page's times.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "commons/exception.hpp"
#include "fetch/stored_page.hpp"
#include "store/database.hpp"
#include "store/transaction.hpp"
#include "venues/binance.hpp"

namespace {

using zolvan::commons::time_point;

const time_point WINDOW_START = zolvan::commons::from_milliseconds(1'600'000'000'000);
const time_point WINDOW_END = zolvan::commons::from_milliseconds(1'700'000'000'000);

/// Rows stored, and the smallest and largest stored times, read through a
/// second handle.
struct stored_rows {
  std::int64_t count = 0;
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
};

stored_rows read_rows(const std::string &path) {
  sqlite3 *raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt *raw_statement = nullptr;
  sqlite3_prepare_v2(raw, "SELECT COUNT(*), MIN(ts), MAX(ts) FROM fundings", -1, &raw_statement,
                     nullptr);
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement,
                                                                             sqlite3_finalize);
  if (sqlite3_step(raw_statement) != SQLITE_ROW) std::abort();
  return {sqlite3_column_int64(raw_statement, 0), sqlite3_column_int64(raw_statement, 1),
          sqlite3_column_int64(raw_statement, 2)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sqlite3_config(SQLITE_CONFIG_URI, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A shared in-memory database, so that a second handle can look at what the
  // first one committed.
  const std::string path = "file:fuzz_funding_page?mode=memory&cache=shared";
  sqlite3 *keep_alive = nullptr;
  sqlite3_open_v2(path.c_str(), &keep_alive,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(keep_alive, sqlite3_close);

  const std::string body(reinterpret_cast<const char *>(data), size);
  std::optional<zolvan::fetcher::stored_page> stored;
  bool failed = false;
  {
    zolvan::fetcher::Database db(path);
    try {
      // As the fetch stores a page of a window with a period start.
      const auto page = zolvan::fetcher::binance::read_funding_page(body, "BTCUSDT", WINDOW_START);
      if (!page.empty()) {
        const zolvan::fetcher::fetch_window window{WINDOW_START, WINDOW_END};
        zolvan::fetcher::transaction open(db);
        zolvan::fetcher::store_funding_rows(open, zolvan::dozozur::exchange::binance, page,
                                            "BTCUSDT", window, "fuzz");
        open.commit();
        stored = zolvan::fetcher::page_in_window(page, window);
      }
    } catch (const zolvan::exception &) {
      failed = true;
    }
    // No transaction may be left open after a page, stored or failed.
    db.begin_transaction();
    db.rollback();
  }

  const auto rows = read_rows(path);
  if (failed && rows.count != 0) std::abort();
  if (rows.count > 0 && (rows.earliest < zolvan::commons::to_milliseconds(WINDOW_START) ||
                         rows.latest > zolvan::commons::to_milliseconds(WINDOW_END)))
    std::abort();
  // The oldest time a stored page reports is where the next page ends: never
  // after a row it stored.
  if (rows.count > 0 &&
      (!stored || zolvan::commons::to_milliseconds(stored->oldest) > rows.earliest))
    std::abort();
  // The rows it says it stored: every row kept, a row twice in a page counted
  // twice (the second replaces the first).
  if (stored && (stored->rows < static_cast<std::size_t>(rows.count) ||
                 (stored->rows == 0) != (rows.count == 0)))
    std::abort();
  // Were the window start the latest stored time, the page would fail its
  // check exactly when it stored nothing and brought nothing past the end.
  if (stored && !failed) {
    bool reaches = true;
    try {
      zolvan::fetcher::check_reaches_latest_stored(*stored, WINDOW_START, "fuzz");
    } catch (const zolvan::exception &) {
      reaches = false;
    }
    if (reaches != (rows.count > 0 || stored->newest > WINDOW_END)) std::abort();
  }
  sqlite3_exec(keep_alive, "DROP TABLE fundings", nullptr, nullptr, nullptr);

  // The same body as a page of every symbol: only the wanted symbol's rows,
  // no more than the page holds, none newer than the newest time it reports.
  try {
    const auto every =
        zolvan::fetcher::binance::read_every_symbol_page(body, {{"BTCUSDT", WINDOW_START}});
    if (every.rows.size() > every.size) std::abort();
    for (const auto &row : every.rows) {
      if (row.symbol != "BTCUSDT") std::abort();
      if (row.row &&
          (!every.newest_milliseconds || row.row->milliseconds > *every.newest_milliseconds))
        std::abort();
    }
  } catch (const zolvan::exception &) {
  }
  return 0;
}
