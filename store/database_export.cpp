#include "store/database.hpp"

#include <optional>

#include "commons/join.hpp"
#include "commons/symbol_filter.hpp"
#include "console/console.hpp"
#include "store/export_file.hpp"
#include "store/export_line.hpp"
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

    statement &query = *stmt_export_fundings;
    export_line_writer formatter(name);
    for (const auto &filter : symbols) {
      const std::string pattern = like_pattern(filter);
      query.reset(EXPORT_LOCATION);
      query.bind(":exchange", static_cast<int>(exchange));
      query.bind(":symbol", pattern);
      query.bind(":from", commons::to_milliseconds(from));
      query.bind(":till", commons::to_milliseconds(end));

      // A failed step (a locked database) throws: it must not pass for the
      // end of the rows.
      while (query.step()) {
        const std::string_view symbol = query.column_text(1);
        const std::int64_t ts = query.column_int64(2);
        formatter.format(line, symbol, ts, query.column_double(3),
                         intervals ? intervals->hours(symbol, ts) : "8");
        out->write(line);
      }

      console::log("Exported fundings for symbol " + filter + " to " + path.string());
    }
  }
  if (snapshot) snapshot->commit();

  if (out) out->complete();
}

} // namespace zolvan::fetcher
