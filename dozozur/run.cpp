#include "dozozur/run.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>

#include "audit/exchange_audit.hpp"
#include "audit/measured_intervals.hpp"
#include "audit/run_verdict.hpp"
#include "audit/store_integrity.hpp"
#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "console/status_line.hpp"
#include "dozozur/command_line.hpp"
#include "fetch/api_fetch.hpp"
#include "fetch/fetch_progress.hpp"
#include "fetch/progress_line.hpp"
#include "fetch/side_by_side.hpp"
#include "fetch/venue_fetch.hpp"
#include "http/connection_pool.hpp"
#include "store/database.hpp"
#include "store/export_file.hpp"
#include "store/run_lock.hpp"
#include "venues/venue_table.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MAIN_LOCATION = "zolvan::fetcher::main()";

/// Whether the command line asks for an audit.
bool audit_asked() {
  return dozozur::aud == dozozur::op::fundings;
}

/// What a run that got past the command line did, for its exit status.
struct run_outcome {
  /// A fetch reported a failure and went on.
  bool fetch_failed = false;
  /// An export to standard output reported a failure and the run went on.
  bool export_failed = false;
  /// Each exchange's audit.
  std::vector<audited_exchange> audited;
};

/// What the fetch of every selected exchange did.
struct fetched_exchanges {
  /// What the run read of each exchange's contract lists.
  std::map<exchange, exchange_listings> listings;
  bool failed = false;
};

/// The selected exchanges, in the venue table's order, with their names.
std::vector<named_exchange> selected_exchanges() {
  std::vector<named_exchange> selected;
  for (const auto &venue : venue_table())
    if (dozozur::exchanges.contains(venue.exchange))
      selected.push_back({venue.exchange, venue.name});
  return selected;
}

/// Fetches the selected exchanges into `database`, side by side, each one's
/// APIs in turn.
fetched_exchanges fetch(Database &database, const venue_hosts &hosts) {
  using namespace dozozur;
  const auto selected = selected_exchanges();
  std::deque<fetch_progress> progress(selected.size());
  // One connection per host for a venue's whole fetch: a new TLS handshake
  // for every page cost more than everything else the tool does per page.
  // A pool per venue, as a libcurl share handle is not for several threads;
  // made here, as libcurl's initialisation is not either.
  std::deque<http::connection_pool> connections(selected.size());
  // Drawn on a terminal only, and gone before the next step logs.
  const console::status_line line([&progress](fetcher::steady_time now) {
    std::vector<fetch_counts> counts(progress.size());
    std::transform(progress.begin(), progress.end(), counts.begin(),
                   [](const fetch_progress &venue) { return venue.counts(); });
    return progress_line(counts, now);
  });
  const fetch_request request{symbols, coins, period_start, period_end, backfill_new, bulk_update};
  std::vector<venue_fetch_result> results(selected.size());
  std::vector<std::function<void()>> venue_fetches;
  for (std::size_t venue = 0; venue < selected.size(); ++venue)
    venue_fetches.emplace_back([&, venue] {
      const auto number = selected[venue].number;
      results[venue] =
          fetch_venue_fundings(venue_of(number).apis(hosts.at(number), connections[venue]), number,
                               database, request, progress[venue]);
    });
  run_side_by_side(venue_fetches);

  fetched_exchanges fetched;
  for (std::size_t venue = 0; venue < selected.size(); ++venue) {
    auto &lists = fetched.listings[selected[venue].number];
    lists.fetched = true;
    lists.lists = std::move(results[venue].lists);
    fetched.failed = fetched.failed || results[venue].failed;
  }
  return fetched;
}

/// Opens the database, then fetches, exports and audits what the command
/// line asks for, into `outcome`.
void open_fetch_export_audit(std::optional<Database> &database, const venue_hosts &hosts,
                             run_outcome &outcome) {
  using namespace dozozur;
  console::log("Using database: " + path.string());
  database.emplace(path, std::chrono::seconds(lock_wait));

  fetched_exchanges fetched;
  if (ops.contains(op::fundings) && !exchanges.empty()) {
    // One run fetches into a database at a time: a second would ask the
    // venues for everything again. Its failure is reported as the store's
    // would be, and the run goes on to its export and audit.
    std::optional<run_lock> lock;
    if (console::run_reporting_failures(
            MAIN_LOCATION, [&] { lock.emplace(path, std::chrono::seconds(lock_wait)); })) {
      fetched = fetch(*database, hosts);
    } else {
      fetched.failed = true;
      for (const auto &selected : selected_exchanges())
        fetched.listings[selected.number].fetched = true;
    }
    outcome.fetch_failed = fetched.failed;
  }
  if (exp == op::fundings && !exchanges.empty()) {
    if (exp_path.empty()) throw zolvan::exception("Export path is not specified", MAIN_LOCATION);
    const auto export_fundings = [&] {
      measured_intervals measured;
      database->export_fundings(
          selected_exchanges(), symbols, coins, period_start, period_end,
          std::filesystem::path(exp_path),
          {.unified_symbols = exp_unified_symbols, .exact_rates = exp_exact_rates},
          exp_measured_intervals ? &measured : nullptr);
    };
    // A reader that has all it wants (head) ends the export, not the audit.
    if (exp_path == STANDARD_OUTPUT)
      outcome.export_failed = !console::run_reporting_failures(MAIN_LOCATION, export_fundings);
    else
      export_fundings();
  }
  // Last, so that it judges what this run stored.
  if (audit_asked()) {
    // Without a period end the audit runs up to now, as the export does.
    const commons::time_point till =
        period_end == commons::time_point{} ? std::chrono::system_clock::now() : period_end;
    const auto recent_days =
        alert_days > 0 ? std::optional<std::int64_t>(alert_days) : std::nullopt;
    check_store_integrity(*database);
    // No exchange: an audit of nothing, which a cron line missing its
    // --exchanges must not pass for a store in order.
    if (exchanges.empty()) outcome.audited.push_back({log_audit_totals({})});
    for (const auto &exchange : selected_exchanges()) {
      const auto &listings = fetched.listings[exchange.number];
      outcome.audited.push_back({audit_fundings(*database, exchange, symbols, coins, period_start,
                                                till, listings, recent_days),
                                 read_no_contract_list(listings)});
    }
  }
}

/// Without an audit: 1 when a failure was reported, else 0. With one, which
/// judges what is stored (one failed day does not alert): 2 when a failure
/// stopped the run before every exchange's audit completed or the export
/// failed, 1 when what the audits found needs a person, else 0.
int exit_status(bool with_audit, bool completed, const run_outcome &outcome) {
  if (!with_audit) return completed && !outcome.fetch_failed && !outcome.export_failed ? 0 : 1;
  if (!completed || outcome.export_failed) return 2;
  return needs_attention(outcome.audited) ? 1 : 0;
}

} // namespace

// Failures while the options are registered cannot come from the user's
// input and are left unhandled.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
  // A reader that closes its pipe early (the export's, the log's) makes a
  // write fail with EPIPE, which is reported, instead of ending the run.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  console::write_styles(!console::plain_output_requested(std::getenv("NO_COLOR")));
  // Declared before the application so that it outlives it: the store closes
  // after any report.
  std::optional<Database> database;
  venue_hosts hosts = default_hosts();
  CLI::App app("Zolvan Dozozur", "");
  dozozur::add_options(app, hosts);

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

  // The export then holds standard output alone.
  if (dozozur::exp_path == STANDARD_OUTPUT) console::log_to_standard_error();
  run_outcome outcome;
  const bool completed = console::run_reporting_failures(
      MAIN_LOCATION, [&] { open_fetch_export_audit(database, hosts, outcome); });
  return exit_status(audit_asked(), completed, outcome);
}

} // namespace zolvan::fetcher
