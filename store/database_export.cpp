#include "store/database.hpp"

#include <optional>

#include "commons/join.hpp"
#include "commons/symbol_filter.hpp"
#include "console/console.hpp"
#include "store/export_file.hpp"
#include "store/export_line.hpp"
#include "store/stored_contracts.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

namespace {

/// The export's query of the rows of `count` symbols, bound as ":symbol0"
/// on: the block of the coins' perpetuals, whose symbols the store's
/// contracts give.
std::string select_symbols_export(std::size_t count) {
  std::string sql = "SELECT exchange, symbol, ts, rate FROM fundings WHERE exchange = :exchange "
                    "AND symbol IN (";
  for (std::size_t i = 0; i < count; ++i)
    sql += (i == 0 ? ":symbol" : ", :symbol") + std::to_string(i);
  sql += ") AND ts >= :from AND ts < :till ORDER BY ts ASC;";
  return sql;
}

} // namespace

void Database::export_fundings(const std::vector<named_exchange> &exchanges,
                               const std::set<std::string> &symbols,
                               const std::set<std::string> &coins, const commons::time_point &from,
                               const commons::time_point &till, const std::filesystem::path &path,
                               export_format format, export_intervals *intervals) {
  const auto use = exclusive_use();
  // Without a period end the export runs up to now, as the fetch does.
  const commons::time_point end =
      till == commons::time_point{} ? std::chrono::system_clock::now() : till;
  const bool reads_contracts = !coins.empty() || format.unified_symbols;

  std::optional<export_file> out;
  // The intervals are measured, and the contracts read, before the rows;
  // all read one snapshot, so every row written is one that was measured
  // and its contract the one read.
  std::optional<transaction> snapshot;
  std::string line;
  for (const auto &selected : exchanges) {
    // Named apart: the row lambda below captures them, which a structured
    // binding does not allow every compiler.
    const exchange exchange = selected.number;
    const std::string_view name = selected.name;
    console::log("Exporting fundings");
    console::log("  Path: " + path.string());
    console::log("  Exchange: " + std::string(name));
    console::log("  Symbols: " + commons::join(symbols));
    if (!coins.empty()) console::log("  Coins: " + commons::join(coins));
    console::log("  Period start: " + commons::time_point_to_gmt_timestamp(from));
    console::log("  Period end: " + commons::time_point_to_gmt_timestamp(end));

    // One file with one header for every exchange.
    if (!out) {
      out.emplace(path, path_);
      out->write(export_header(format));
      if (intervals || reads_contracts) snapshot.emplace(*this);
    }
    std::optional<stored_contracts> contracts;
    if (reads_contracts) contracts.emplace(*this, exchange, EXPORT_LOCATION);
    const std::set<std::string> coin_symbols =
        coins.empty() ? std::set<std::string>{} : contracts->coin_symbols(coins);
    if (intervals) intervals->measure(*this, exchange, symbols, coin_symbols, from, end);

    export_line_writer formatter(name, format);
    // A failed step (a locked database) throws: it must not pass for the end
    // of the rows.
    const auto write_rows = [&](statement &query) {
      query.bind(":exchange", static_cast<int>(exchange));
      query.bind(":from", commons::to_milliseconds(from));
      query.bind(":till", commons::to_milliseconds(end));
      while (query.step()) {
        const std::string_view symbol = query.column_text(1);
        const std::int64_t ts = query.column_int64(2);
        formatter.format(line, symbol, ts, query.column_double(3),
                         intervals ? intervals->hours(symbol, ts) : "8",
                         format.unified_symbols ? contracts->unified_symbol(symbol)
                                                : std::string_view{});
        out->write(line);
      }
    };

    statement &query = *stmt_export_fundings;
    for (const auto &filter : symbols) {
      const std::string pattern = like_pattern(filter);
      query.reset(EXPORT_LOCATION);
      query.bind(":symbol", pattern);
      write_rows(query);
      console::log("Exported fundings for symbol " + filter + " to " + path.string());
    }

    if (coins.empty()) continue;
    if (!coin_symbols.empty()) {
      statement coin_query(*this, select_symbols_export(coin_symbols.size()), EXPORT_LOCATION);
      std::size_t i = 0;
      for (const auto &symbol : coin_symbols)
        coin_query.bind((":symbol" + std::to_string(i++)).c_str(), symbol);
      write_rows(coin_query);
    }
    console::log("Exported fundings for coins " + commons::join(coins) + " to " + path.string());
  }
  if (snapshot) snapshot->commit();

  if (out) out->complete();
}

} // namespace zolvan::fetcher
