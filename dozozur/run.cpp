#include "dozozur/run.hpp"

#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "dozozur/binance.hpp"
#include "dozozur/command_line.hpp"
#include "dozozur/database.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *MAIN_LOCATION = "zolvan::fetcher::main()";

/// Opens the database, then fetches and exports what the command line asks for.
void open_fetch_export(Binance &binance) {
  using namespace dozozur;
  console::log("Using database: " + path.string());
  const auto database = std::make_shared<Database>(path);
  binance.db = database;

  if (ops.contains(op::fundings) && exchanges.contains(exchange::binance)) {
    binance.fetch_dapi_fundings(symbols, period_start, period_end);
    binance.fetch_fapi_fundings(symbols, period_start, period_end);
  }
  if (exp == op::fundings && exchanges.contains(exchange::binance)) {
    if (exp_path.empty()) throw zolvan::exception("Export path is not specified", MAIN_LOCATION);
    database->export_fundings(exchange::binance, symbols, period_start, period_end,
                              std::filesystem::path(exp_path));
  }
}

} // namespace

// Failures while the options are registered cannot come from the user's
// input and are left unhandled.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
  // Declared before the application so that it outlives it: its database
  // handle is the last one and closes the store after any report.
  Binance binance{dozozur::DEFAULT_LINEAR_API, dozozur::DEFAULT_INVERSE_API, nullptr};
  CLI::App app("Zolvan Dozozur", "");
  dozozur::add_options(app, binance);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // This CLI11 checks option values before it looks at the help flag; a
    // help request must win over them.
    if (app.get_help_ptr()->count() > 0) return app.exit(CLI::CallForHelp(), std::cout, std::cerr);
    return app.exit(e, std::cout, std::cerr);
  }

  console::run_reporting_failures(MAIN_LOCATION, [&] { open_fetch_export(binance); });
  return 0;
}

} // namespace zolvan::fetcher
