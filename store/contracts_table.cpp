#include "store/contracts_table.hpp"

#include "store/database.hpp"
#include "store/statement.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *CREATE_TABLE_CONTRACTS =
    "CREATE TABLE IF NOT EXISTS contracts (exchange INTEGER NOT NULL, symbol TEXT NOT NULL, "
    "perpetual INTEGER NOT NULL, base TEXT, quote TEXT, settle TEXT, kind TEXT, "
    "listed_interval_hours REAL, status TEXT, trading INTEGER NOT NULL, first_seen INTEGER NOT "
    "NULL, last_seen INTEGER NOT NULL, PRIMARY KEY (exchange, symbol))";

constexpr const char *UPSERT_CONTRACT =
    "INSERT INTO contracts (exchange, symbol, perpetual, base, quote, settle, kind, "
    "listed_interval_hours, status, trading, first_seen, last_seen) VALUES (:exchange, :symbol, "
    ":perpetual, :base, :quote, :settle, :kind, :interval, :status, :trading, :seen, :seen) ON "
    "CONFLICT (exchange, symbol) DO UPDATE SET perpetual = excluded.perpetual, base = "
    "excluded.base, quote = excluded.quote, settle = excluded.settle, kind = excluded.kind, "
    "listed_interval_hours = excluded.listed_interval_hours, status = excluded.status, trading = "
    "excluded.trading, last_seen = excluded.last_seen;";

constexpr const char *SELECT_TRADING =
    "SELECT symbol FROM contracts WHERE exchange = :exchange AND trading = 1;";

constexpr const char *UPDATE_NOT_TRADING =
    "UPDATE contracts SET trading = 0 WHERE exchange = :exchange AND symbol = :symbol;";

void bind_text(statement &write, const char *name, const std::optional<std::string> &text) {
  if (text)
    write.bind(name, *text);
  else
    write.bind_null(name);
}

} // namespace

void store_listed_contracts(Database &db, dozozur::exchange exchange,
                            const std::vector<contract_row> &rows, commons::time_point seen) {
  constexpr const char *where = "zolvan::fetcher::store_listed_contracts()";
  transaction open(db);
  statement(db, CREATE_TABLE_CONTRACTS, where).execute();
  statement upsert(db, UPSERT_CONTRACT, where);
  for (const auto &row : rows) {
    upsert.reset(where);
    upsert.bind(":exchange", static_cast<int>(exchange));
    upsert.bind(":symbol", row.symbol);
    upsert.bind(":perpetual", row.terms.perpetual ? 1 : 0);
    bind_text(upsert, ":base", row.terms.base);
    bind_text(upsert, ":quote", row.terms.quote);
    bind_text(upsert, ":settle", row.terms.settle);
    bind_text(upsert, ":kind", row.terms.kind);
    if (row.terms.listed_interval_hours)
      upsert.bind(":interval", *row.terms.listed_interval_hours);
    else
      upsert.bind_null(":interval");
    bind_text(upsert, ":status", row.terms.status);
    upsert.bind(":trading", row.trading ? 1 : 0);
    upsert.bind(":seen", commons::to_milliseconds(seen));
    upsert.execute();
  }
  open.commit();
}

void mark_unlisted_contracts(Database &db, dozozur::exchange exchange,
                             const std::set<std::string, std::less<>> &listed) {
  constexpr const char *where = "zolvan::fetcher::mark_unlisted_contracts()";
  if (!table_exists(db, "contracts", where)) return;
  // Read first, so that a store on read-only storage with nothing to mark
  // is not written to.
  std::vector<std::string> gone;
  {
    statement trading(db, SELECT_TRADING, where);
    trading.bind(":exchange", static_cast<int>(exchange));
    while (trading.step())
      if (const auto symbol = trading.column_text(0); !listed.contains(symbol))
        gone.emplace_back(symbol);
  }
  if (gone.empty()) return;
  transaction open(db);
  statement mark(db, UPDATE_NOT_TRADING, where);
  for (const auto &symbol : gone) {
    mark.reset(where);
    mark.bind(":exchange", static_cast<int>(exchange));
    mark.bind(":symbol", symbol);
    mark.execute();
  }
  open.commit();
}

} // namespace zolvan::fetcher
