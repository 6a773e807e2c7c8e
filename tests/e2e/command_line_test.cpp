// The command line and the run driver, seen from outside: the real binary in a
// fresh working directory, with exit status, both output streams and the files
// left behind. Option values that leave no trace outside the process are
// checked in-process on the option globals.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dozozur/command_line.hpp"
#include "support/console_output.hpp"
#include "support/process.hpp"
#include "venues/venue_table.hpp"

namespace {
namespace TEST_FILE_ID {

namespace fs = std::filesystem;

// CLI11 prints this after the error text of a refused command line. refused() puts it after the
// message and a line break, so a changed wording here shifts the expected standard error of each
// refusal at once.
const std::string HINT = "Run with --help for more information.\n";

// The usage line names the program as it was started, here the full path.
const std::string HELP =
    "Zolvan Dozozur\n"
    "Usage: " DOZOZUR_BINARY " [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and "
    "exit\n"
    "  --get ENUM:value in {fundings->1} OR {1} ...\n"
    "                              Data types to fetch (at least one "
    "required: fundings, trades etc.)\n"
    "  --export ENUM:value in {fundings->1} OR {1}\n"
    "                              Data type to export (only one possible: "
    "fundings, trades etc.)\n"
    "  --file TEXT                 File path for export (-: standard output, "
    "the log then on standard error)\n"
    "  --measured-intervals        Export each row's funding interval "
    "measured from the stored times (1, 2, 4 or 8; empty when none is "
    "regular) instead of 8\n"
    "  --unified-symbols           Export a sixth field, unified_symbol, "
    "BASE/QUOTE:SETTLE from the stored contracts (empty when not known)\n"
    "  --exact-rates               Export each rate as stored, in the shortest "
    "decimal form that reads back as the same number, instead of six decimals\n"
    "  --audit ENUM:value in {fundings->1} OR {1}\n"
    "                              Data type to audit for gaps (only one "
    "possible: fundings; exit status 1: gaps, stale symbols, backfills not "
    "completed or nothing to audit, 2: audit failed)\n"
    "  --alert-days DAYS           With --audit, only gaps whose later "
    "funding lies within the last DAYS days before the period end count "
    "towards exit status 1; older ones are listed, marked (older than DAYS days)\n"
    "  --exchanges ENUM:value in "
    "{binance->1,okx->2,bybit->3,hyperliquid->4,bitget->5,gate->6} OR {1,2,3,4,5,6} ...\n"
    "                              Exchanges (binance, okx etc.)\n"
    "  --symbols TEXT ...          Symbols (ETH, BTC, USDT etc.)\n"
    "  --coins TEXT ...            Coins (BTC, ETH etc.): selects every perpetual "
    "whose base currency is one of them, exactly, on every selected exchange\n"
    "  --period-start              Fetch period start date (ISO 8601: "
    "YYYY-MM-DDTHH:MM:SSZ)\n"
    "  --period-end                Fetch period end date (ISO 8601: "
    "YYYY-MM-DDTHH:MM:SSZ)\n"
    "  --backfill-new              Without --period-start, also fetch the "
    "whole history (back to 30 years before now) of selected symbols with "
    "nothing stored yet\n"
    "  --bulk-update               Update Binance USD-M symbols from pages of every "
    "symbol's fundings (a few requests for the whole market) instead of one request "
    "per symbol; symbols the pages do not confirm are fetched one by one\n"
    "  --EG-binance-linear-api TEXT\n"
    "                              Binance USD-M API host (default: "
    "fapi.binance.com)\n"
    "  --EG-binance-inverse-api TEXT\n"
    "                              Binance COIN-M API host (default: "
    "dapi.binance.com)\n"
    "  --EG-okx-api TEXT           OKX API host (default: www.okx.com)\n"
    "  --EG-bybit-api TEXT         Bybit API host (default: api.bybit.com)\n"
    "  --EG-hyperliquid-api TEXT   Hyperliquid API host (default: "
    "api.hyperliquid.xyz)\n"
    "  --EG-bitget-api TEXT        Bitget API host (default: api.bitget.com)\n"
    "  --EG-gate-api TEXT          Gate API host (default: api.gateio.ws)\n"
    "  --db TEXT                   Running instance database path (default: "
    "./dozozur.db)\n"
    "  --lock-wait SECONDS         Seconds to wait for another process's "
    "lock on the database before failing, and as long, apart, for another "
    "run's fetch into it, 0 to 86400 (default: 60)\n"
    "\n"
    "Exit status without --audit: 1 when a failure was reported, else 0\n"
    "Environment: NO_COLOR set and not empty writes standard output "
    "without ANSI colours\n";

// The version as the project's build sets it.
const std::string VERSION = "dozozur " DOZOZUR_VERSION "\n";

// A store is its file and the WAL journal's two files, which stay beside it.
const std::vector<std::string> DEFAULT_STORE = {"dozozur.db", "dozozur.db-shm", "dozozur.db-wal"};

// The log lines and reports of the runs, byte for byte, the time masked.
const std::string USING_DEFAULT_DB =
    "\x1b[0mTS\x1b[0m \x1b[97mUsing database: ./dozozur.db\x1b[0m\n";
// Follows USING_DEFAULT_DB in the expected output because the store is opened and logged before
// the missing export path is noticed. An absent --file and an empty one give these same bytes. The
// main() line stands twice in the trace on purpose: the comparison is exact, so dropping one would
// fail the cases that use it.
const std::string NO_EXPORT_PATH = "\n \x1b[41;97m UNHANDLED EXCEPTION \x1b[0m on TS:\n"
                                   "  \x1b[97mExport path is not specified\x1b[0m\n"
                                   "\n \x1b[0mSTACKTRACE:\x1b[0m\n"
                                   "  \x1b[0mzolvan::fetcher::main()\x1b[0m\n"
                                   "  \x1b[0mzolvan::fetcher::main()\x1b[0m\n"
                                   "\n";

// A store named "dir.db" that is a directory: the run reports it cannot open it.
const std::string DIR_DB_UNOPENABLE = "\x1b[0mTS\x1b[0m \x1b[97mUsing database: dir.db\x1b[0m\n"
                                      "\n \x1b[41;97m UNHANDLED EXCEPTION \x1b[0m on TS:\n"
                                      "  \x1b[97munable to open database file\x1b[0m\n"
                                      "\n \x1b[0mSTACKTRACE:\x1b[0m\n"
                                      "  \x1b[0mzolvan::fetcher::Database::Database()\x1b[0m\n"
                                      "  \x1b[0mzolvan::fetcher::main()\x1b[0m\n"
                                      "\n";

// One run of the binary with everything it must leave behind. The rows in cli_cases() fill it by
// position, so reordering the members changes what those rows mean; two neighbours of the same
// type, such as `out` and `err`, would swap without a compile error.
struct cli_case {
  // Becomes the last part of the GoogleTest name, so it must be unique among the cases and hold
  // only ASCII letters, digits and underscores.
  std::string name;
  std::vector<std::string> args; // "{dir}" stands for the working directory
  // For a refused command line this is CLI11's own exit code: 104 a failed conversion, 105 a
  // failed validation, 106 a missing required option, 109 an unexpected argument, 114 a wrong
  // number of values. Runs that get past the parser end with 0, 1 or 2.
  int status;
  std::string out; // timestamps masked, "{dir}" as in `args`
  // Compared as it is, with neither timestamps masked nor "{dir}" filled in, so a case can expect
  // only fixed text here.
  std::string err;
  // Entries of the working directory after the run; a trailing "/" marks a
  // directory. Entries of `existing` are made before the run.
  std::vector<std::string> entries_after;
  // Comes last and has a default, so the rows that need nothing prepared leave it out. A name
  // ending in "/" becomes a directory, any other a regular file holding one line break.
  std::vector<std::string> existing = {};
};

// Names the case in test listings instead of a dump of its bytes.
void PrintTo(const cli_case &c, std::ostream *out) {
  *out << c.name;
}

/// A command line the parser refuses with `status`: `message` and the hint
/// on standard error, nothing else written and nothing made.
cli_case refused(std::string name, std::vector<std::string> args, int status,
                 const std::string &message) {
  // The empty list at the end is `entries_after`: the working directory must still be empty, which
  // shows that the parser stopped the run before a store was opened. `existing` keeps its default,
  // so nothing is there beforehand either.
  return {std::move(name), std::move(args), status, "", message + "\n" + HINT, {}};
}

/// A run with nothing to do but open the default store.
cli_case opens_default_store(std::string name, std::vector<std::string> args) {
  // The single log line is the whole expected output, so a run that began a fetch, an export or an
  // audit and logged it would fail here. That makes this the shape for accepted command lines that
  // lack either an operation or an exchange.
  return {std::move(name), std::move(args), 0, USING_DEFAULT_DB, "", DEFAULT_STORE};
}

/// A run on the store "dir.db", a directory made before it.
cli_case on_directory_store(std::string name, std::vector<std::string> args, int status) {
  // The first "dir.db/" is what must be there afterwards, the second what is made beforehand.
  // Together they require that the failed open leaves the directory in place and puts no journal
  // files beside it. The status is a parameter because the same failure ends a plain run with 1
  // and a run with --audit with 2.
  return {std::move(name), std::move(args), status, DIR_DB_UNOPENABLE, "",
          {"dir.db/"},     {"dir.db/"}};
}

// Fills in the working directory, which is known only once the test runs while the cases are built
// before. With /tmp/a as the directory, "{dir}/x.db" becomes "/tmp/a/x.db". Text without the
// placeholder comes back unchanged, so the test passes every argument and expected output through
// here.
std::string with_dir(std::string text, const fs::path &dir) {
  const std::string placeholder = "{dir}";
  // Each search starts again from the beginning of the text, so the loop ends only because the
  // directory's own path does not contain "{dir}".
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
    text.replace(at, placeholder.size(), dir.string());
  return text;
}

// Lists only the top level: a directory shows up as its name with "/" and what lies in it is not
// looked at. An empty directory gives an empty list, which is what the refusals expect.
std::vector<std::string> entries_of(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  // A directory iterator gives entries in no specified order. Sorting by bytes makes the lists
  // comparable, and it means each `entries_after` must be written in that order too: "dozozur.db"
  // comes before "dozozur.db-shm", and that before "dozozur.db-wal".
  std::sort(names.begin(), names.end());
  return names;
}

// Families of refusals: each row the name of its case, then what varies.
using named_values = std::vector<std::pair<std::string, std::string>>;
using named_option_values = std::vector<std::tuple<std::string, std::string, std::string>>;

// Builds the single rows first and then appends the families of refusals, whose names and messages
// are put together from the varying parts. "AlertDays" with the row {"Zero", "0"} gives the case
// AlertDaysZero and a message containing "Value 0". In the last family the type may be empty, as
// for --period-start, which leaves two spaces in a row in the expected message: "1 required
// missing".
std::vector<cli_case> cli_cases() {
  // Members follow the order of cli_case: name, args, status, out, err, entries_after and, where
  // needed, existing. The helpers cover the three frequent outcomes; a row is written out in full
  // when its output or its files differ from those.
  std::vector<cli_case> cases = {
      refused("NoArguments", {}, 106, "--symbols is required"),
      {"HelpAlone", {"--help"}, 0, HELP, "", {}},
      {"ShortHelp", {"-h"}, 0, HELP, "", {}},
      {"HelpWinsOverBadValue", {"--help", "--get", "foo", "--symbols", "btc"}, 0, HELP, "", {}},
      // The version, like the help, wins over everything but the help: nothing
      // else is checked or run, and no database is made.
      {"VersionAlone", {"--version"}, 0, VERSION, "", {}},
      {"VersionWinsOverBadValue",
       {"--symbols", "btc", "--period-start", "2024", "--version"},
       0,
       VERSION,
       "",
       {}},
      {"VersionWinsOverARun",
       {"--get", "fundings", "--symbols", "btc", "--version"},
       0,
       VERSION,
       "",
       {}},
      {"VersionWinsOverMissingValue", {"--version", "--symbols"}, 0, VERSION, "", {}},
      {"HelpWinsOverVersion", {"--version", "--help"}, 0, HELP, "", {}},

      refused("UnknownDataType", {"--get", "fundingz", "--symbols", "btc"}, 105,
              "--get: Check fundingz value in {fundings->1} OR {1} FAILED"),
      refused("DataTypeWithLeadingZero", {"--get", "01", "--symbols", "btc"}, 105,
              "--get: Check 01 value in {fundings->1} OR {1} FAILED"),
      refused("UnknownExchange", {"--exchanges", "kraken", "--symbols", "btc"}, 105,
              "--exchanges: Check kraken value in "
              "{binance->1,okx->2,bybit->3,hyperliquid->4,bitget->5,gate->6} OR {1,2,3,4,5,6} "
              "FAILED"),
      opens_default_store("DataTypeUpperCase", {"--get", "FUNDINGS", "--symbols", "btc"}),
      opens_default_store("DataTypeMixedCase", {"--get", "Fundings", "--symbols", "btc"}),
      opens_default_store("DataTypeNumber", {"--get", "1", "--symbols", "btc"}),
      opens_default_store("ExchangeUpperCase", {"--exchanges", "BINANCE", "--symbols", "btc"}),

      refused("ExportTwice", {"--export", "fundings", "--export", "fundings", "--symbols", "btc"},
              114, "--export: At Most 1 required but received 2"),
      // The export option takes the following word as a second value.
      refused("ExportExtraWord", {"--export", "fundings", "extra", "--symbols", "btc"}, 105,
              "--export: Check extra value in {fundings->1} OR {1} FAILED"),
      refused("AuditUnknownDataType", {"--audit", "fundingz", "--symbols", "btc"}, 105,
              "--audit: Check fundingz value in {fundings->1} OR {1} FAILED"),
      refused("AuditTwice", {"--audit", "fundings", "--audit", "1", "--symbols", "btc"}, 114,
              "--audit: At Most 1 required but received 2"),
      refused("AuditExtraWord", {"--audit", "fundings", "extra", "--symbols", "btc"}, 105,
              "--audit: Check extra value in {fundings->1} OR {1} FAILED"),
      refused("FileTwoValues", {"--file", "a", "b", "--symbols", "btc"}, 114,
              "--file: At Most 1 required but received 2"),
      refused("SymbolsWithoutValue", {"--symbols"}, 114, "--symbols: 1 required TEXT missing"),
      refused("UnexpectedArgument", {"foo", "--symbols", "btc"}, 109,
              "The following argument was not expected: foo"),

      opens_default_store("ValidPeriods",
                          {"--symbols", "btc", "--period-start", "2024-01-01T03:00:00+03",
                           "--period-end", "1969-12-31T23:59:59Z"}),
      opens_default_store("SymbolsOnly", {"--symbols", "btc"}),
      opens_default_store("CoinsOnly", {"--coins", "btc"}),
      refused("NeitherSymbolsNorCoins", {"--get", "fundings", "--exchanges", "binance"}, 106,
              "--symbols is required"),
      refused("CoinsWithoutValue", {"--coins"}, 114, "--coins: 1 required TEXT missing"),
      {"DatabasePathAsTyped",
       {"--symbols", "btc", "--db", "{dir}/x.db"},
       0,
       "\x1b[0mTS\x1b[0m \x1b[97mUsing database: {dir}/x.db\x1b[0m\n",
       "",
       {"x.db", "x.db-shm", "x.db-wal"}},
      opens_default_store("FetchWithoutExchange", {"--get", "fundings", "--symbols", "btc"}),
      {"ExportWithoutFile",
       {"--export", "fundings", "--exchanges", "binance", "--symbols", "btc"},
       1,
       USING_DEFAULT_DB + NO_EXPORT_PATH,
       "",
       DEFAULT_STORE},
      {"ExportWithEmptyFile",
       {"--export", "fundings", "--exchanges", "binance", "--symbols", "btc", "--file", ""},
       1,
       USING_DEFAULT_DB + NO_EXPORT_PATH,
       "",
       DEFAULT_STORE},
      opens_default_store("ExportWithoutExchange",
                          {"--export", "fundings", "--symbols", "btc", "--file", "out.csv"}),
      // A new, empty store: nothing to audit needs a person.
      {"AuditUpperCaseOfAnEmptyStore",
       {"--audit", "FUNDINGS", "--exchanges", "binance", "--symbols", "btc", "--period-end",
        "2024-01-01T00:00:00Z"},
       1,
       USING_DEFAULT_DB + "\x1b[0mTS\x1b[0m \x1b[97mAuditing fundings...\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97m  Exchange: binance\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97m  Symbols: btc\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97m  Period start: 1970-01-01T00:00:00Z\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97m  Period end: 2024-01-01T00:00:00Z\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97mNo stored fundings match the symbols\x1b[0m\n"
                          "\x1b[0mTS\x1b[0m \x1b[97mAudit: 0 symbols, 0 fundings, 0 gaps, 0 "
                          "fundings missing, 0 stale\x1b[0m\n",
       "",
       DEFAULT_STORE},
      // Without an exchange the audit is one of nothing, which a store that
      // cannot open stops.
      on_directory_store("AuditWithoutExchange",
                         {"--audit", "1", "--symbols", "btc", "--db", "dir.db"}, 2),
      on_directory_store(
          "AuditOfAStoreThatCannotOpen",
          {"--audit", "fundings", "--exchanges", "binance", "--symbols", "btc", "--db", "dir.db"},
          2),
      // A failed export ends the run before the audit.
      {"AuditAfterAFailedExport",
       {"--export", "fundings", "--audit", "fundings", "--exchanges", "binance", "--symbols",
        "btc"},
       2,
       USING_DEFAULT_DB + NO_EXPORT_PATH,
       "",
       DEFAULT_STORE},

      // The parent directory cannot be made below a regular file: a standard
      // filesystem error, wrapped by the driver.
      {"DatabaseBelowRegularFile",
       {"--symbols", "btc", "--db", "plain/sub/x.db"},
       1,
       "\x1b[0mTS\x1b[0m \x1b[97mUsing database: plain/sub/x.db\x1b[0m\n"
       "\n \x1b[41;97m UNHANDLED EXCEPTION \x1b[0m on TS:\n"
       "  \x1b[97mfilesystem error: cannot create directories: Not a directory "
       "[plain/sub]\x1b[0m\n"
       "\n \x1b[0mSTACKTRACE:\x1b[0m\n"
       "  \x1b[0mzolvan::fetcher::main()\x1b[0m\n"
       "\n",
       "",
       {"plain"},
       {"plain"}},
      on_directory_store("DatabaseIsDirectory", {"--symbols", "btc", "--db", "dir.db"}, 1),
  };

  // Whole days from 1 on, in decimal.
  for (const auto &[name, value] : named_values{{"Zero", "0"},
                                                {"Negative", "-7"},
                                                {"Fraction", "1.5"},
                                                {"Hexadecimal", "0x7"},
                                                {"TooMany", "2147483648"}})
    cases.push_back(refused("AlertDays" + name, {"--alert-days", value, "--symbols", "btc"}, 105,
                            "--alert-days: Value " + value +
                                " is not a whole number of days from 1 to 2147483647"));
  // The lock wait is whole seconds from 0 to a day; anything else is refused
  // before a store is opened.
  for (const auto &[name, value] : named_values{
           {"OverADay", "86401"}, {"Negative", "-1"}, {"Fraction", "0.5"}, {"NotANumber", "1m"}})
    cases.push_back(refused("LockWait" + name, {"--symbols", "btc", "--lock-wait", value}, 105,
                            "--lock-wait: Value " + value +
                                " is not a whole number of seconds from 0 to 86400"));
  // Each value breaks one rule of the accepted form: no zone, a day February does not have, a
  // fraction of a second, no time of day, a second 60. These are refused as failed conversions,
  // hence status 104 and CLI11's "Could not convert" text instead of the 105 of the validated
  // options above.
  for (const auto &[name, option, value] :
       named_option_values{{"PeriodWithoutZone", "--period-start", "2024-01-01T00:00:00"},
                           {"PeriodImpossibleDay", "--period-start", "2024-02-30T00:00:00Z"},
                           {"PeriodWithFraction", "--period-start", "2024-01-01T00:00:00.500Z"},
                           {"PeriodDateOnly", "--period-start", "2024-01-01"},
                           {"PeriodEndImpossibleSecond", "--period-end", "2024-01-01T00:00:60Z"}})
    cases.push_back(refused(name, {"--symbols", "btc", option, value}, 104,
                            "Could not convert: " + option + " = " + value));
  // An option given last, without its value: CLI11 names the type it wanted.
  for (const auto &[name, option, type] : named_option_values{
           {"AuditLastWithoutValue", "--audit", "ENUM:value in {fundings->1} OR {1}"},
           {"AlertDaysWithoutValue", "--alert-days", "DAYS"},
           {"DataTypeLastWithoutValue", "--get", "ENUM:value in {fundings->1} OR {1}"},
           {"PeriodStartLastWithoutValue", "--period-start", ""},
           {"LockWaitLastWithoutValue", "--lock-wait", "SECONDS"}})
    cases.push_back(refused(name, {"--symbols", "btc", option}, 114,
                            option + ": 1 required " + type + " missing"));
  return cases;
}

// Holds no state of its own: what a case needs is made inside the test body, so cases can run in
// any order or alone.
class CommandLine : public ::testing::TestWithParam<cli_case> {};

// Prepares the directory, runs the binary once and then compares exit status, both streams and the
// files left. The order matters: `existing` must be on disk before the process starts, and the
// directory is listed only after it has ended.
TEST_P(CommandLine, RunsAsExpected) {
  const cli_case &c = GetParam();
  // A new directory for each case. With a shared one, a store left by an earlier case would appear
  // in the next one's entries, and a refusal could not be shown to make nothing.
  const zolvan::testing::temp_dir dir;
  for (const auto &name : c.existing) {
    // The same trailing "/" that entries_of() adds, so one spelling serves both for making an
    // entry and for expecting it.
    if (name.ends_with('/'))
      fs::create_directory(dir.path() / name);
    else
      zolvan::testing::write_file(dir.path() / name, "\n");
  }
  // The placeholder is replaced in the arguments here and in the expected output below with the
  // same path, so a path the binary echoes as typed matches.
  std::vector<std::string> args;
  for (const auto &arg : c.args)
    args.push_back(with_dir(arg, dir.path()));

  // The binary starts inside the new directory because the expected stores are relative paths:
  // "./dozozur.db", "dir.db" and "plain/sub/x.db" must all land where entries_of() looks.
  const auto result =
      zolvan::testing::run_dozozur(args, {.working_directory = dir.path(), .environment = {}});

  // These four checks are EXPECT, not ASSERT, so one run shows a wrong status together with the
  // output that explains it.
  EXPECT_EQ(result.status, c.status);
  // Masking turns the times in the real output into the "TS" of the expected text; colour codes
  // and blank lines remain and are compared byte for byte.
  EXPECT_EQ(zolvan::testing::mask_timestamps(result.out), with_dir(c.out, dir.path()));
  EXPECT_EQ(result.err, c.err);
  // Checks the exact set of entries, so an unexpected extra file fails the case just as a missing
  // one does.
  EXPECT_EQ(entries_of(dir.path()), c.entries_after);
}

// The name generator gives tests such as Cases/CommandLine.RunsAsExpected/NoArguments, which can
// be picked with a filter. Without it they would be numbered, and inserting a row would rename
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(cli_cases()),
                         [](const auto &info) { return info.param.name; });

// What the parser stores, on a fresh application with the tool's options.
namespace dz = zolvan::dozozur;

// What check_stored() expects after a parse. The member defaults are the values before any option
// is given, so a case states only what its words change, and every other field is still checked
// for staying untouched. Designated initialisers must follow the declaration order, so a new
// field's place here decides where the cases may name it.
struct stored_options {
  // A set, so a data type given twice is kept once: "--get fundings --get fundings" expects the
  // same as giving it a single time.
  std::set<dz::op> ops = {};
  // Value-initialised, hence zero, which is what a command line without --export must leave.
  // Fundings is a different value, so the two cannot be confused.
  dz::op exp{};
  std::string exp_path = {};
  bool exp_measured_intervals = false;
  // Names in any case and numbers end up as the same enumerators: "HyperLiquid" and "4" together
  // give one element, and "3" before "2" gives the same set as the other way round.
  std::set<dz::exchange> exchanges = {};
  // Lowered and without duplicates: "BTC", "eth" and "Eth" give "btc" and "eth". A comma does not
  // separate values, so "btc,eth" stays one symbol.
  std::set<std::string> symbols = {};
  // Seconds since 1970-01-01T00:00:00Z. Zero is both the epoch and the value left when the option
  // is absent, which matches the start date the audit case above prints without --period-start.
  std::int64_t period_start_seconds = 0;
  std::int64_t period_end_seconds = 0;
  std::string path = "./dozozur.db";
  // Seconds. Zero is a valid setting, not a sign for "not given"; a command line without
  // --lock-wait leaves 60, as the help text says.
  int lock_wait = 60;
  // The host defaults repeat the ones in the help text, so changing a default means changing both.
  // Binance has two hosts, of which this one is the first in its list and the inverse one the
  // second.
  std::string linear_api = "fapi.binance.com";
  std::string inverse_api = "dapi.binance.com";
  std::string okx_api = "www.okx.com";
  std::string bybit_api = "api.bybit.com";
  std::string hyperliquid_api = "api.hyperliquid.xyz";
  std::string bitget_api = "api.bitget.com";
  std::string gate_api = "api.gateio.ws";
  // Zero means that no limit was given. It cannot be confused with a typed value, since the parser
  // refuses 0 and accepts whole days from 1 on.
  int alert_days = 0;
  bool backfill_new = false;
};

struct option_case {
  // The arguments without the program name, which check_stored() puts in front. Each case names a
  // symbol, because the parser refuses a line that has neither --symbols nor --coins.
  std::vector<std::string> words;
  stored_options expected;
};

// The globals belong to the process; each parse here puts them back as it
// found them, so that every case starts from the initial values.
template <class... Globals> class restored {
public:
  // Deduces the types from the arguments, then keeps two things for each variable: a reference to
  // it and a copy of its present value. The copies are taken here, so the object must be made
  // before anything changes the variables.
  explicit restored(Globals &...globals) : globals_(globals...), saved_(globals...) {}
  // A copy would write the saved values back a second time, at the end of its own lifetime,
  // possibly over changes made in between.
  restored(const restored &) = delete;
  restored &operator=(const restored &) = delete;
  // Assigning to a tuple of references writes through them, element by element, so this sets the
  // variables themselves. It also runs when a parse throws, because the stack is unwound past the
  // object.
  ~restored() { globals_ = saved_; }

private:
  // References, not values: with a tuple of values the destructor would assign to its own members
  // and leave the globals as the parse set them.
  std::tuple<Globals &...> globals_;
  std::tuple<Globals...> saved_;
};

// Reduces a time to the unit the expected values are written in. Nothing is lost for typed
// periods, since the parser refuses fractions of a second. 2024-01-01T00:00:00Z gives 1704067200.
std::int64_t seconds_of(zolvan::commons::time_point tp) {
  return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
}

// Parses one command line inside the test process and compares every field of `expected` with the
// variable or host it stands for. Nothing is fetched and no store is opened: only the option
// definitions and the parser run, which is how values that leave no trace in the binary's output
// can be seen.
void check_stored(const option_case &c) {
  // Must be a named object made before the parse: a temporary would restore at the end of this
  // statement. A global that an option writes to has to be listed here, or its value would carry
  // over into the following cases and their defaults would no longer hold.
  const restored restore(dz::ops, dz::exp, dz::exp_path, dz::exp_measured_intervals, dz::exchanges,
                         dz::symbols, dz::period_start, dz::period_end, dz::path, dz::alert_days,
                         dz::backfill_new, dz::lock_wait);
  // A local copy made anew for each case, so the hosts need no restoring. It is declared before
  // the application and outlives it, as the host options store their values in it.
  auto hosts = zolvan::fetcher::default_hosts();
  CLI::App app("Zolvan Dozozur", "");
  dz::add_options(app, hosts);
  // Parsing from argc and argv treats the first element as the program name and not as an
  // argument, so without this entry the first word of the case would be lost.
  std::vector<const char *> argv{"dozozur"};
  // The pointers refer to the strings inside `c`, which stay alive and unchanged until the parse
  // is over.
  for (const auto &word : c.words)
    argv.push_back(word.c_str());
  // CLI11 reports a refusal by throwing. Nothing catches it here, so a case whose words are
  // refused fails the test instead of being compared with half-stored values.
  app.parse(static_cast<int>(argv.size()), argv.data());

  EXPECT_EQ(dz::ops, c.expected.ops);
  EXPECT_EQ(dz::exp, c.expected.exp);
  EXPECT_EQ(dz::exp_path, c.expected.exp_path);
  EXPECT_EQ(dz::exp_measured_intervals, c.expected.exp_measured_intervals);
  EXPECT_EQ(dz::exchanges, c.expected.exchanges);
  EXPECT_EQ(dz::symbols, c.expected.symbols);
  // Compared as plain numbers of seconds, so a failure prints two integers that can be set against
  // the table.
  EXPECT_EQ(seconds_of(dz::period_start), c.expected.period_start_seconds);
  EXPECT_EQ(seconds_of(dz::period_end), c.expected.period_end_seconds);
  // The text of the path is compared, so the leading "./" of the default must be kept and a
  // relative path must not be made absolute by the parser.
  EXPECT_EQ(dz::path.string(), c.expected.path);
  EXPECT_EQ(dz::lock_wait, c.expected.lock_wait);
  // The position in the list is part of what is tested: the linear host at 0 and the inverse one
  // at 1. Swapped positions would send each Binance option to the other API's host, and the two
  // cases that set only one of them would show it.
  EXPECT_EQ(hosts.at(dz::exchange::binance).at(0), c.expected.linear_api);
  EXPECT_EQ(hosts.at(dz::exchange::binance).at(1), c.expected.inverse_api);
  EXPECT_EQ(hosts.at(dz::exchange::okx).at(0), c.expected.okx_api);
  EXPECT_EQ(hosts.at(dz::exchange::bybit).at(0), c.expected.bybit_api);
  EXPECT_EQ(hosts.at(dz::exchange::hyperliquid).at(0), c.expected.hyperliquid_api);
  EXPECT_EQ(hosts.at(dz::exchange::bitget).at(0), c.expected.bitget_api);
  EXPECT_EQ(hosts.at(dz::exchange::gate).at(0), c.expected.gate_api);
  EXPECT_EQ(dz::alert_days, c.expected.alert_days);
  EXPECT_EQ(dz::backfill_new, c.expected.backfill_new);
}

// These shared values must stay above OPTION_CASES. Objects at namespace scope in one source file
// are initialised in the order they are written, and the table copies them while it is built.
const std::set<dz::op> FUNDINGS = {dz::op::fundings};
const std::set<dz::exchange> BINANCE = {dz::exchange::binance};
const std::set<std::string> BTC = {"btc"};

// Each row gives the words and only the fields they change. The rest keep the defaults of
// stored_options, so a row for one host also proves that the other hosts were left alone.
const std::vector<option_case> OPTION_CASES = {
    // Everything not given keeps its initial value.
    {{"--symbols", "btc"}, {.symbols = BTC}},
    {{"--symbols", "BTC", "eth", "Eth", "--exchanges", "binance"},
     {.exchanges = BINANCE, .symbols = {"btc", "eth"}}},
    {{"--symbols", "btc", "--symbols", "ETH"}, {.symbols = {"btc", "eth"}}},
    {{"--symbols", "btc,eth"}, {.symbols = {"btc,eth"}}},
    // Only ASCII letters are lowered; the bytes of "Ä" stay as they are.
    {{"--symbols", "\xc3\x84PFEL-USDT_2"}, {.symbols = {"\xc3\x84pfel-usdt_2"}}},
    {{"--get", "FUNDINGS", "--symbols", "btc"}, {.ops = FUNDINGS, .symbols = BTC}},
    {{"--get", "Fundings", "--symbols", "btc"}, {.ops = FUNDINGS, .symbols = BTC}},
    {{"--get", "1", "--symbols", "btc"}, {.ops = FUNDINGS, .symbols = BTC}},
    {{"--get", "fundings", "--get", "fundings", "--symbols", "btc"},
     {.ops = FUNDINGS, .symbols = BTC}},
    {{"--exchanges", "BINANCE", "--symbols", "btc"}, {.exchanges = BINANCE, .symbols = BTC}},
    {{"--exchanges", "1", "--symbols", "btc"}, {.exchanges = BINANCE, .symbols = BTC}},
    // The numbers the store keeps, whatever the names' case.
    {{"--exchanges", "Bybit", "OKX", "binance", "--symbols", "btc"},
     {.exchanges = {dz::exchange::binance, dz::exchange::okx, dz::exchange::bybit},
      .symbols = BTC}},
    {{"--exchanges", "3", "2", "--symbols", "btc"},
     {.exchanges = {dz::exchange::okx, dz::exchange::bybit}, .symbols = BTC}},
    {{"--exchanges", "HyperLiquid", "4", "--symbols", "btc"},
     {.exchanges = {dz::exchange::hyperliquid}, .symbols = BTC}},
    {{"--exchanges", "Gate", "6", "--symbols", "btc"},
     {.exchanges = {dz::exchange::gate}, .symbols = BTC}},
    {{"--export", "Fundings", "--file", "out.csv", "--symbols", "btc"},
     {.exp = dz::op::fundings, .exp_path = "out.csv", .symbols = BTC}},
    {{"--export", "fundings", "--file", "out.csv", "--measured-intervals", "--symbols", "btc"},
     {.exp = dz::op::fundings,
      .exp_path = "out.csv",
      .exp_measured_intervals = true,
      .symbols = BTC}},
    {{"--period-start", "2024-01-01T00:00:00Z", "--period-end", "2024-01-01T03:00:00+03",
      "--symbols", "btc"},
     {.symbols = BTC, .period_start_seconds = 1704067200, .period_end_seconds = 1704078000}},
    {{"--db", "other/place.db", "--symbols", "btc"}, {.symbols = BTC, .path = "other/place.db"}},
    {{"--lock-wait", "0", "--symbols", "btc"}, {.symbols = BTC, .lock_wait = 0}},
    {{"--lock-wait", "86400", "--symbols", "btc"}, {.symbols = BTC, .lock_wait = 86400}},
    // Decimal, whatever its leading zeros, as --alert-days.
    {{"--lock-wait", "010", "--symbols", "btc"}, {.symbols = BTC, .lock_wait = 10}},
    // Hosts are taken exactly as typed, each into its own field.
    {{"--EG-binance-linear-api", "http://127.0.0.1:8080/x", "--symbols", "btc"},
     {.symbols = BTC, .linear_api = "http://127.0.0.1:8080/x"}},
    {{"--EG-binance-inverse-api", "127.0.0.1:9", "--symbols", "btc"},
     {.symbols = BTC, .inverse_api = "127.0.0.1:9"}},
    {{"--EG-okx-api", "127.0.0.1:10", "--EG-bybit-api", "127.0.0.1:11", "--symbols", "btc"},
     {.symbols = BTC, .okx_api = "127.0.0.1:10", .bybit_api = "127.0.0.1:11"}},
    {{"--EG-hyperliquid-api", "127.0.0.1:12", "--symbols", "btc"},
     {.symbols = BTC, .hyperliquid_api = "127.0.0.1:12"}},
    {{"--EG-bitget-api", "127.0.0.1:13", "--exchanges", "Bitget", "5", "--symbols", "btc"},
     {.exchanges = {dz::exchange::bitget}, .symbols = BTC, .bitget_api = "127.0.0.1:13"}},
    {{"--EG-gate-api", "127.0.0.1:13", "--symbols", "btc"},
     {.symbols = BTC, .gate_api = "127.0.0.1:13"}},
    {{"--alert-days", "7", "--backfill-new", "--symbols", "btc"},
     {.symbols = BTC, .alert_days = 7, .backfill_new = true}},
    // Decimal, not octal.
    {{"--alert-days", "010", "--symbols", "btc"}, {.symbols = BTC, .alert_days = 10}},
    {{"--alert-days", "2147483647", "--symbols", "btc"},
     {.symbols = BTC, .alert_days = 2147483647}},
};

// Goes through all rows in a single test, which works only because check_stored() puts the globals
// back after each one. A mismatch in one row does not stop the rows after it.
TEST(Options, StoreWhatTheCommandLineSays) {
  for (const auto &c : OPTION_CASES) {
    // The rows have no names, so the command line itself is joined to serve as one in failure
    // messages.
    std::string words;
    for (const auto &word : c.words)
      words += word + " ";
    // Adds the words to each failure reported until the end of this pass of the loop. Without it a
    // mismatch would point to a line in check_stored(), which is the same for every row.
    SCOPED_TRACE(words);
    check_stored(c);
  }
}

} // namespace TEST_FILE_ID
} // namespace
