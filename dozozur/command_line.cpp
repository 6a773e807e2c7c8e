#include "dozozur/command_line.hpp"

#include <cctype>
#include <charconv>
#include <limits>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "dozozur/datetime.hpp"
#include "dozozur/version.hpp"

namespace zolvan::dozozur {

const std::map<std::string, op> op_map{{"fundings", op::fundings}};

std::set<op> ops;
op exp{};
std::string exp_path;
bool exp_measured_intervals = false;
bool exp_unified_symbols = false;
bool exp_exact_rates = false;
op aud{};
int alert_days = 0;
std::set<exchange> exchanges;
std::set<std::string> symbols;
std::set<std::string> coins;
commons::time_point period_start{};
commons::time_point period_end{};
bool backfill_new = false;
bool bulk_update = false;
std::filesystem::path path{"./dozozur.db"};
int lock_wait = 60;

namespace {

/// Whole numbers of `unit` from `least` to `most`, written in decimal: CLI11
/// alone would read "010" as octal 8 and take " 7", "+7" or "0x7". Leading
/// zeros are dropped before it reads the value.
CLI::Validator whole_number(const char *unit, int least, int most) {
  return CLI::Validator(
      [=](std::string &value) {
        int number = 0;
        const char *end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, number);
        if (value.empty() || error != std::errc() || stop != end || number < least || number > most)
          return fmt::format("Value {} is not a whole number of {} from {} to {}", value, unit,
                             least, most);
        value = std::to_string(number);
        return std::string();
      },
      "");
}

} // namespace

std::string lowercase_parser_t::operator()(std::string text) const {
  for (auto &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::function<bool(const std::vector<std::string> &)>
datetime_parser_t::operator()(commons::time_point &tp) const {
  return [&tp](const std::vector<std::string> &values) {
    if (values.empty() || values.front().empty()) return false;
    const auto parsed = parse_datetime(values.front());
    if (!parsed) return false;
    tp = *parsed;
    return true;
  };
}

void add_options(CLI::App &app, fetcher::venue_hosts &hosts) {
  app.set_version_flag("--version", std::string("dozozur ") + VERSION);
  // The status a script tests, and the one setting outside the command line.
  app.footer("Exit status without --audit: 1 when a failure was reported, else 0\n"
             "Environment: NO_COLOR set and not empty writes standard output without ANSI "
             "colours");
  app.add_option("--get", ops, "Data types to fetch (at least one required: fundings, trades etc.)")
      ->type_name("ENUM")
      ->transform(CLI::CheckedTransformer(op_map, CLI::ignore_case));
  app.add_option("--export", exp, "Data type to export (only one possible: fundings, trades etc.)")
      ->type_name("ENUM")
      ->allow_extra_args()
      ->transform(CLI::CheckedTransformer(op_map, CLI::ignore_case));
  app.add_option("--file", exp_path,
                 "File path for export (-: standard output, the log then on standard error)")
      ->type_name("TEXT")
      ->allow_extra_args();
  app.add_flag("--measured-intervals", exp_measured_intervals,
               "Export each row's funding interval measured from the stored times (1, 2, 4 or 8; "
               "empty when none is regular) instead of 8");
  app.add_flag("--unified-symbols", exp_unified_symbols,
               "Export a sixth field, unified_symbol, BASE/QUOTE:SETTLE from the stored contracts "
               "(empty when not known)");
  app.add_flag("--exact-rates", exp_exact_rates,
               "Export each rate as stored, in the shortest decimal form that reads back as the "
               "same number, instead of six decimals");
  app.add_option("--audit", aud,
                 "Data type to audit for gaps (only one possible: fundings; exit status 1: gaps, "
                 "stale symbols, backfills not completed or nothing to audit, 2: audit failed)")
      ->type_name("ENUM")
      ->allow_extra_args()
      ->transform(CLI::CheckedTransformer(op_map, CLI::ignore_case));
  app.add_option("--alert-days", alert_days,
                 "With --audit, only gaps whose later funding lies within the last DAYS days "
                 "before the period end count towards exit status 1; older ones are listed, "
                 "marked (older than DAYS days)")
      ->type_name("DAYS")
      ->transform(whole_number("days", 1, std::numeric_limits<int>::max()));
  app.add_option("--exchanges", exchanges, "Exchanges (binance, okx etc.)")
      ->type_name("ENUM")
      ->transform(CLI::CheckedTransformer(exchange_map, CLI::ignore_case));
  auto *symbols_option = app.add_option("--symbols", symbols, "Symbols (ETH, BTC, USDT etc.)")
                             ->type_name("TEXT")
                             ->transform(lowercase_parser, "", "");
  auto *coins_option =
      app.add_option("--coins", coins,
                     "Coins (BTC, ETH etc.): selects every perpetual whose base currency is one of "
                     "them, exactly, on every selected exchange")
          ->type_name("TEXT")
          ->transform(lowercase_parser, "", "");
  // Either selects; a run with neither is refused as one without --symbols
  // always was. Checked after the values, as CLI11 checks a required option.
  app.final_callback([symbols_option, coins_option] {
    if (symbols_option->count() == 0 && coins_option->count() == 0)
      throw CLI::RequiredError(symbols_option->get_name());
  });
  app.add_option("--period-start", datetime_parser(period_start),
                 "Fetch period start date (ISO 8601: YYYY-MM-DDTHH:MM:SSZ)");
  app.add_option("--period-end", datetime_parser(period_end),
                 "Fetch period end date (ISO 8601: YYYY-MM-DDTHH:MM:SSZ)");
  app.add_flag("--backfill-new", backfill_new,
               "Without --period-start, also fetch the whole history (back to 30 years before "
               "now) of selected symbols with nothing stored yet");
  app.add_flag("--bulk-update", bulk_update,
               "Update Binance USD-M symbols from pages of every symbol's fundings (a few "
               "requests for the whole market) instead of one request per symbol; symbols the "
               "pages do not confirm are fetched one by one");
  for (const auto &venue : fetcher::venue_table()) {
    auto &venue_hosts = hosts.at(venue.exchange);
    for (std::size_t i = 0; i < venue.host_options.size(); ++i) {
      const auto &option = venue.host_options[i];
      app.add_option(option.name, venue_hosts.at(i),
                     fmt::format("{} (default: {})", option.description, option.default_host))
          ->type_name("TEXT");
    }
  }
  app.add_option("--db", path, "Running instance database path (default: ./dozozur.db)")
      ->type_name("TEXT");
  app.add_option("--lock-wait", lock_wait,
                 "Seconds to wait for another process's lock on the database before failing, "
                 "and as long, apart, for another run's fetch into it, 0 to 86400 (default: 60)")
      ->type_name("SECONDS")
      ->transform(whole_number("seconds", 0, 86400));
}

} // namespace zolvan::dozozur
