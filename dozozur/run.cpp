#include "dozozur/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "console/status_line.hpp"
#include "dozozur/binance.hpp"
#include "dozozur/bybit.hpp"
#include "dozozur/command_line.hpp"
#include "dozozur/contract_lists.hpp"
#include "dozozur/database.hpp"
#include "dozozur/fetch_progress.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/okx.hpp"
#include "dozozur/progress_line.hpp"
#include "http/connection_pool.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MAIN_LOCATION = "zolvan::fetcher::main()";

/// Whether the command line asks for an audit that selects anything.
bool audit_asked() {
  using namespace dozozur;
  return aud == op::fundings && !exchanges.empty();
}

/// The run's three fetchers.
struct venues {
  Binance binance;
  Okx okx;
  Bybit bybit;
};

/// Opens the database, then fetches, exports and audits what the command
/// line asks for; returns the totals of each exchange's audit.
std::vector<audit_counts> open_fetch_export_audit(venues &fetchers) {
  using namespace dozozur;
  console::log("Using database: " + path.string());
  const auto database = std::make_shared<Database>(path, std::chrono::seconds(lock_wait));
  fetchers.binance.db = database;
  fetchers.okx.db = database;
  fetchers.bybit.db = database;

  std::map<exchange, exchange_listings> listings;
  if (ops.contains(op::fundings) && !exchanges.empty()) {
    // Drawn on a terminal only, and gone before the next step logs.
    const console::status_line progress(
        [](fetcher::steady_time now) { return progress_line(run_fetch_progress.counts(), now); });
    // One connection per host for the whole fetch: a new TLS handshake for
    // every page cost more than everything else the tool does per page.
    const auto connections = std::make_shared<http::connection_pool>();
    fetchers.binance.connections = connections;
    fetchers.okx.connections = connections;
    fetchers.bybit.connections = connections;
    for (const auto exchange : exchanges) {
      auto &lists = listings[exchange];
      lists.fetched = true;
      switch (exchange) {
      case exchange::binance:
        lists.lists.push_back(
            fetchers.binance.fetch_dapi_fundings(symbols, period_start, period_end, backfill_new));
        lists.lists.push_back(
            fetchers.binance.fetch_fapi_fundings(symbols, period_start, period_end, backfill_new));
        break;
      case exchange::okx:
        lists.lists.push_back(
            fetchers.okx.fetch_fundings(symbols, period_start, period_end, backfill_new));
        break;
      case exchange::bybit:
        lists.lists.push_back(
            fetchers.bybit.fetch_inverse_fundings(symbols, period_start, period_end, backfill_new));
        lists.lists.push_back(
            fetchers.bybit.fetch_linear_fundings(symbols, period_start, period_end, backfill_new));
        break;
      }
    }
  }
  if (exp == op::fundings && !exchanges.empty()) {
    if (exp_path.empty()) throw zolvan::exception("Export path is not specified", MAIN_LOCATION);
    database->export_fundings(exchanges, symbols, period_start, period_end,
                              std::filesystem::path(exp_path), exp_measured_intervals);
  }
  // Last, so that it judges what this run stored.
  std::vector<audit_counts> audited;
  if (audit_asked()) {
    // Without a period end the audit runs up to now, as the export does.
    const commons::time_point till =
        period_end == commons::time_point{} ? std::chrono::system_clock::now() : period_end;
    const auto recent_days =
        alert_days > 0 ? std::optional<std::int64_t>(alert_days) : std::nullopt;
    for (const auto exchange : exchanges)
      audited.push_back(database->audit_fundings(exchange, symbols, period_start, till,
                                                 listings[exchange], recent_days));
  }
  return audited;
}

/// A run without an audit succeeds whatever it reports. With one: 2 when a
/// failure stopped the run before every exchange's audit completed, 1 when
/// what one of them found needs a person, else 0.
int exit_status(bool with_audit, bool completed, const std::vector<audit_counts> &audited) {
  if (!with_audit) return 0;
  if (!completed) return 2;
  return std::any_of(audited.begin(), audited.end(), needs_attention) ? 1 : 0;
}

} // namespace

// Failures while the options are registered cannot come from the user's
// input and are left unhandled.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
  console::write_styles(!console::plain_output_requested(std::getenv("NO_COLOR")));
  // Declared before the application so that they outlive it: their database
  // handles are the last ones and close the store after any report.
  venues fetchers{{dozozur::DEFAULT_LINEAR_API, dozozur::DEFAULT_INVERSE_API, nullptr, nullptr},
                  {dozozur::DEFAULT_OKX_API, nullptr, nullptr},
                  {dozozur::DEFAULT_BYBIT_API, nullptr, nullptr}};
  CLI::App app("Zolvan Dozozur", "");
  dozozur::add_options(app, fetchers.binance, fetchers.okx, fetchers.bybit);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // This CLI11 checks option values before it looks at the help and version
    // flags; a request for either must win over them, help over version.
    if (app.get_help_ptr()->count() > 0) return app.exit(CLI::CallForHelp(), std::cout, std::cerr);
    if (app.get_version_ptr()->count() > 0)
      return app.exit(CLI::CallForVersion(app.version(), 0), std::cout, std::cerr);
    return app.exit(e, std::cout, std::cerr);
  }

  std::vector<audit_counts> audited;
  const bool completed = console::run_reporting_failures(
      MAIN_LOCATION, [&] { audited = open_fetch_export_audit(fetchers); });
  return exit_status(audit_asked(), completed, audited);
}

} // namespace zolvan::fetcher
