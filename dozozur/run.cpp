#include "dozozur/run.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "console/status_line.hpp"
#include "dozozur/binance.hpp"
#include "dozozur/command_line.hpp"
#include "dozozur/contract_lists.hpp"
#include "dozozur/database.hpp"
#include "dozozur/fetch_progress.hpp"
#include "dozozur/funding_audit.hpp"
#include "dozozur/progress_line.hpp"
#include "http/connection_pool.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MAIN_LOCATION = "zolvan::fetcher::main()";

/// Whether the command line asks for an audit that selects anything.
bool audit_asked() {
  using namespace dozozur;
  return aud == op::fundings && exchanges.contains(exchange::binance);
}

/// Opens the database, then fetches, exports and audits what the command
/// line asks for; returns the audit's totals when an audit ran.
std::optional<audit_counts> open_fetch_export_audit(Binance &binance) {
  using namespace dozozur;
  console::log("Using database: " + path.string());
  const auto database = std::make_shared<Database>(path, std::chrono::seconds(lock_wait));
  binance.db = database;

  exchange_listings listings;
  if (ops.contains(op::fundings) && exchanges.contains(exchange::binance)) {
    // Drawn on a terminal only, and gone before the next step logs.
    const console::status_line progress(
        [](fetcher::steady_time now) { return progress_line(run_fetch_progress.counts(), now); });
    listings.fetched = true;
    // One connection per host for the whole fetch: a new TLS handshake for
    // every page cost more than everything else the tool does per page.
    binance.connections = std::make_shared<http::connection_pool>();
    listings.lists.push_back(
        binance.fetch_dapi_fundings(symbols, period_start, period_end, backfill_new));
    listings.lists.push_back(
        binance.fetch_fapi_fundings(symbols, period_start, period_end, backfill_new));
  }
  if (exp == op::fundings && exchanges.contains(exchange::binance)) {
    if (exp_path.empty()) throw zolvan::exception("Export path is not specified", MAIN_LOCATION);
    database->export_fundings(exchange::binance, symbols, period_start, period_end,
                              std::filesystem::path(exp_path), exp_measured_intervals);
  }
  // Last, so that it judges what this run stored.
  if (audit_asked()) {
    // Without a period end the audit runs up to now, as the export does.
    const commons::time_point till =
        period_end == commons::time_point{} ? std::chrono::system_clock::now() : period_end;
    const auto recent_days =
        alert_days > 0 ? std::optional<std::int64_t>(alert_days) : std::nullopt;
    return database->audit_fundings(exchange::binance, symbols, period_start, till, listings,
                                    recent_days);
  }
  return std::nullopt;
}

/// A run without an audit succeeds whatever it reports. With one: 2 when a
/// failure stopped the run before the audit completed, 1 when what it found
/// needs a person, else 0.
int exit_status(bool with_audit, bool completed, const std::optional<audit_counts> &audited) {
  if (!with_audit) return 0;
  if (!completed) return 2;
  return audited && needs_attention(*audited) ? 1 : 0;
}

} // namespace

// Failures while the options are registered cannot come from the user's
// input and are left unhandled.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
  console::write_styles(!console::plain_output_requested(std::getenv("NO_COLOR")));
  // Declared before the application so that it outlives it: its database
  // handle is the last one and closes the store after any report.
  Binance binance{dozozur::DEFAULT_LINEAR_API, dozozur::DEFAULT_INVERSE_API, nullptr, nullptr};
  CLI::App app("Zolvan Dozozur", "");
  dozozur::add_options(app, binance);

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

  std::optional<audit_counts> audited;
  const bool completed = console::run_reporting_failures(
      MAIN_LOCATION, [&] { audited = open_fetch_export_audit(binance); });
  return exit_status(audit_asked(), completed, audited);
}

} // namespace zolvan::fetcher
