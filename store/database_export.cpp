#include "store/database.hpp"

#include <sqlite3.h>

#include <optional>

#include "commons/exception.hpp"
#include "commons/join.hpp"
#include "commons/symbol_filter.hpp"
#include "console/console.hpp"
#include "store/export_file.hpp"
#include "store/export_line.hpp"
#include "store/sqlite_binding.hpp"
#include "store/transaction.hpp"

namespace zolvan::fetcher {

void Database::export_fundings(const std::vector<named_exchange> &exchanges,
                               const std::set<std::string> &symbols,
                               const commons::time_point &from, const commons::time_point &till,
                               const std::filesystem::path &path, export_intervals *intervals) {
  // Without a period end the export runs up to now, as the fetch does.
  const commons::time_point end =
      till == commons::time_point{} ? std::chrono::system_clock::now() : till;

  std::optional<export_file> out;
  // The intervals are measured in a first pass; both passes read one
  // snapshot, so every row written is one that was measured.
  std::optional<transaction> snapshot;
  std::string line;
  for (const auto &[exchange, name] : exchanges) {
    console::log("Exporting fundings");
    console::log("  Path: " + path.string());
    console::log("  Exchange: " + std::string(name));
    console::log("  Symbols: " + commons::join(symbols));
    console::log("  Period start: " + commons::time_point_to_gmt_timestamp(from));
    console::log("  Period end: " + commons::time_point_to_gmt_timestamp(end));

    // One file with one header for every exchange.
    if (!out) {
      out.emplace(path, path_);
      out->write(EXPORT_HEADER);
      if (intervals) snapshot.emplace(*this);
    }
    if (intervals) intervals->measure(*this, exchange, symbols, from, end);

    sqlite3_stmt *statement = stmt_export_fundings.get();
    export_line_writer formatter(name);
    for (const auto &filter : symbols) {
      const std::string pattern = like_pattern(filter);
      sqlite3_reset(statement);
      bind_int(statement, ":exchange", static_cast<int>(exchange));
      bind_text(statement, ":symbol", pattern);
      bind_int64(statement, ":from", commons::to_milliseconds(from));
      bind_int64(statement, ":till", commons::to_milliseconds(end));

      int step;
      while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        const std::string_view symbol(text,
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        const std::int64_t ts = sqlite3_column_int64(statement, 2);
        formatter.format(line, symbol, ts, sqlite3_column_double(statement, 3),
                         intervals ? intervals->hours(symbol, ts) : "8");
        out->write(line);
      }
      // A failed step (a locked database) must not pass for the end of the rows.
      check(step, SQLITE_DONE, EXPORT_LOCATION);

      console::log("Exported fundings for symbol " + filter + " to " + path.string());
    }
  }
  if (snapshot) snapshot->commit();

  if (out) out->complete();
}

} // namespace zolvan::fetcher
