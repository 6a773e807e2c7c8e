// End to end: text from a venue that must not reach the store or the
// terminal as it came. Listed symbols holding a NUL, a line feed, another
// control character or a `;` are left out of every venue's list and named
// once; a failing answer's body is reported with its control characters
// escaped, and cut past 64 KiB.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using namespace std::string_literals;

// Runs the tool against a mock exchange that serves hostile text, then checks its output, the
// requests the mock logged and the SQLite store. The first test lists unstorable names beside
// storable ones at five venues and follows each list from its log lines through the requests to
// the stored rows. The second, run once per entry of the body table, makes Binance's COIN-M
// history fail and compares the printed report with the escaped or cut text, with styling and
// without. Each run gets its own temporary directory, so no rows carry over.
const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string SKIPPING = "Skipping listed symbols that cannot be stored: ";

TEST(HostileText, UnstorableListedSymbolsAreNeverFetched) {
  const auto base = latest_funding_boundary();
  // Two rows from here settle at `first` and `base`, so both histories end at the latest boundary.
  const auto first = base - FUNDING_INTERVAL_MS;
  // Each hostile name has a history the mock would serve, should it be asked.
  auto config =
      mock_config({perpetual("BTCUSD_PERP", first, 2), perpetual("BTC\nUSD_PERP", first, 2)},
                  {perpetual("BTCUSDT", first, 2), perpetual("BTC\0USDT"s, first, 2),
                   perpetual("BTC;USDT", first, 2)});
  // The `s` suffix keeps an embedded or trailing NUL: as a plain C string, "BTC-USDT-SWAP\0" would
  // end before it and equal the good name, and nothing hostile would be listed.
  config = with_venues(
      config, {okx_swap("BTC-USDT-SWAP", first, 2), okx_swap("BTC-USDT-SWAP\0"s, first, 2)},
      {bybit_perpetual("BTCUSD", first, 2), bybit_perpetual("BTC\x1b[2JUSD", first, 2)},
      {bybit_perpetual("BTCUSDT", first, 2), bybit_perpetual("BTC;USDT", first, 2),
       bybit_perpetual("BTCUSDT\r\n", first, 2)});
  // Hyperliquid settles hourly, so its two rows start at `base - HOUR_MS` to end at `base` like
  // the others. They still fall inside the window, which opens an hour before `first`.
  config = with_hyperliquid(config, {hyperliquid_coin("BTC", base - HOUR_MS, 2),
                                     hyperliquid_coin("BTC\x7f", base - HOUR_MS, 2)});
  config = with_bitget(
      config, {bitget_perpetual("BTCUSDT", first, 2), bitget_perpetual("BTCUSDT\t", first, 2)},
      {bitget_perpetual("BTCUSD", first, 2), bitget_perpetual("BTCUSD;", first, 2)},
      {bitget_perpetual("BTCPERP", first, 2), bitget_perpetual("BTCPERP\x01", first, 2)});
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "store.db";

  const auto run =
      mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = first - HOUR_MS},
                                  {"binance", "okx", "bybit", "hyperliquid", "bitget"}));
  // Leaving names out is no failure: the run must exit with 0 and print no report.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  // Each list's line, then the names it skipped, then the selection.
  const auto messages = log_messages(run.out);
  std::vector<std::string> around_lists;
  // Written as `i + 2 < size()` because `size() - 2` would wrap round on an unsigned size below 2.
  // It also keeps the copied range inside the vector: with 5 messages the last `i` is 2, which
  // copies messages 2 to 4.
  for (std::size_t i = 0; i + 2 < messages.size(); ++i)
    if (messages[i].starts_with("Fetching ") &&
        messages[i].find(" list from ") != std::string::npos)
      around_lists.insert(around_lists.end(), messages.begin() + i, messages.begin() + i + 3);
  // The doubled backslashes stand for printed text: a line feed must appear as the four characters
  // \x0a. A `;` is printable, so it is shown as it is, although its symbol is skipped too. Skipped
  // names keep the order in which the venue listed them.
  EXPECT_EQ(around_lists,
            (std::vector<std::string>{
                "Fetching COIN-M symbols list from Binance API endpoint...",
                SKIPPING + "BTC\\x0aUSD_PERP",
                "Fundings will be requested for symbols: BTCUSD_PERP",
                "Fetching USD-M symbols list from Binance API endpoint...",
                SKIPPING + "BTC\\x00USDT, BTC;USDT",
                "Fundings will be requested for symbols: BTCUSDT",
                "Fetching OKX swaps list from OKX API endpoint...",
                SKIPPING + "BTC-USDT-SWAP\\x00",
                "Fundings will be requested for symbols: BTC-USDT-SWAP",
                "Fetching Bybit inverse contracts list from Bybit API endpoint...",
                SKIPPING + "BTC\\x1b[2JUSD",
                "Fundings will be requested for symbols: BTCUSD",
                "Fetching Bybit linear contracts list from Bybit API endpoint...",
                SKIPPING + "BTC;USDT, BTCUSDT\\x0d\\x0a",
                "Fundings will be requested for symbols: BTCUSDT",
                "Fetching Hyperliquid perpetuals list from Hyperliquid API endpoint...",
                SKIPPING + "BTC\\x7f",
                "Fundings will be requested for symbols: BTC",
                "Fetching Bitget USDT-FUTURES contracts list from Bitget API endpoint...",
                SKIPPING + "BTCUSDT\\x09",
                "Fundings will be requested for symbols: BTCUSDT",
                "Fetching Bitget COIN-FUTURES contracts list from Bitget API endpoint...",
                SKIPPING + "BTCUSD;",
                "Fundings will be requested for symbols: BTCUSD",
                "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint...",
                SKIPPING + "BTCPERP\\x01",
                "Fundings will be requested for symbols: BTCPERP",
            }))
      << run.out;
  // Counted over the whole log, since the check above sees only the lines right after a list. Nine
  // is one for each list: two of Binance, one of OKX, two of Bybit, one of Hyperliquid and three
  // of Bitget.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string &m) { return m.starts_with(SKIPPING); }),
            9);

  // Only the storable names were asked for, and only their rows stored.
  std::set<std::string> asked;
  // These venues name the contract in the query, under one key or the other; a request with
  // neither, such as one for a list, adds nothing.
  for (const auto &request : mock.requests()) {
    const auto query = request.query();
    for (const char *name : {"symbol", "instId"})
      if (query.count(name) != 0) asked.insert(query.at(name));
  }
  // Hyperliquid names its coin in the POST body instead. A body without `coin` asks for no history
  // and is passed over.
  for (const auto &body : mock.posted_bodies()) {
    const auto request = json::parse(body);
    if (request.contains("coin")) asked.insert(request["coin"].get<std::string>());
  }
  // A set, so BTCUSDT counts once though three venues are asked for it. A hostile name requested
  // anywhere would be a further element and fail the comparison.
  EXPECT_EQ(asked, (std::set<std::string>{"BTC", "BTC-USDT-SWAP", "BTCPERP", "BTCUSD", "BTCUSDT",
                                          "BTCUSD_PERP"}));
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", 0),
                                 expected_fundings(mock, "fapi", "BTCUSDT", 0),
                                 expected_fundings(mock, "okx", "BTC-USDT-SWAP", 0),
                                 expected_fundings(mock, "bybit", "BTCUSD", 0),
                                 expected_fundings(mock, "bybit", "BTCUSDT", 0),
                                 expected_fundings(mock, "hyperliquid", "BTC", 0),
                                 expected_fundings(mock, "bitget", "BTCUSDT", 0),
                                 expected_fundings(mock, "bitget", "BTCUSD", 0),
                                 expected_fundings(mock, "bitget", "BTCPERP", 0)}));
}

struct failing_body {
  const char *name;
  std::string body;             // a proxy's error page, served with HTTP 502
  std::string original_message; // as the report prints it
};

// GoogleTest finds this overload by the argument's type and prints the name alone, which keeps raw
// control characters and 64 KiB of page out of the test's own output.
void PrintTo(const failing_body &c, std::ostream *out) {
  *out << c.name;
}

// 6 bytes of "<html>" and 65,530 of filler make exactly 65,536.
const std::string KIB_64_OF_PAGE = "<html>" + std::string(65'530, 'x');

// Stays below KIB_64_OF_PAGE, because objects at namespace scope in one file are initialised from
// top to bottom. In the long case the rest is 4,457 bytes of `y` and 7 of "</html>", hence the
// 4464 in the expected text.
const failing_body FAILING_BODIES[] = {
    // A window title, a screen erased, a colour, a bell: shown, not obeyed.
    {"EscapeAndBell", "<html>\x1b]0;owned\x07\x1b[2J\x1b[31mBad Gateway\x07</html>",
     "<html>\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mBad Gateway\\x07</html>"},
    // Cut right after its first 65,536 bytes; one word, so it starts a line.
    {"LongerThan64KiB", KIB_64_OF_PAGE + std::string(4'457, 'y') + "</html>",
     "\n  " + KIB_64_OF_PAGE + "[... \n  4464 more bytes]"},
};

class HostileBody : public ::testing::TestWithParam<failing_body> {};

TEST_P(HostileBody, ReportedEscapedAndBounded) {
  const auto &c = GetParam();
  const auto first = latest_funding_boundary() - FUNDING_INTERVAL_MS;
  // The fault is set on `fundingRate` only, so the symbols list still arrives and the failure
  // meets the first page of history. USD-M lists nothing and can add no report.
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", first, 2)}, {},
                  {{{"kind", "html_error"}, {"endpoint", "fundingRate"}, {"body", c.body}}}));

  // Styled output holds escape characters of the tool's own, so only the plain run can show that
  // none came from the body.
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "NO_COLOR" : "styled");
    const temp_dir work;
    const auto db = work.path() / "store.db";
    std::map<std::string, std::string> environment;
    if (plain) environment["NO_COLOR"] = "1";
    const auto run = mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = first}),
                                      {.working_directory = {}, .environment = environment});
    // A server failure is the venue's refusal: it ends COIN-M's fetch.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);
    // The 4,096 bytes leave room for the rest of the output. The long body is 70,000 bytes, so
    // printing it whole would pass the limit of 69,632.
    EXPECT_LT(run.out.size(), 65'536u + 4'096u);
    EXPECT_TRUE(stored_fundings(db).empty());
    // The plain run ends here; the report's fields are compared in the styled run only.
    if (plain) {
      EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
      continue;
    }
    const auto reports = reports_in(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out.substr(0, 4'096);
    // Both bodies begin with `<`, which cannot start a JSON value.
    EXPECT_EQ(reports[0].message, not_json_message('<'));
    EXPECT_EQ(reports[0].trace, (std::vector<std::string>{FETCH, FETCH}));
    // Compared apart: a failure would print 64 KiB twice.
    EXPECT_TRUE(reports[0].original_message == c.original_message)
        << reports[0].original_message.size() << " bytes, ending "
        << reports[0].original_message.substr(
               reports[0].original_message.size() -
               std::min<std::size_t>(reports[0].original_message.size(), 120));
  }
}

// The name becomes part of the test's name, so each entry needs a unique one made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, HostileBody, ::testing::ValuesIn(FAILING_BODIES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
