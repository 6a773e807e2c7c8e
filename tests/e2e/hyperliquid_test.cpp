// End to end: Hyperliquid from the mock exchange. Every request a POST of a
// JSON body to /info; a coin's history paged forward from the window's start,
// a pause after every request by its weight; its error answers by status, a
// coin's own (422, 500 with null) going on with the next coin, the venue's
// (429, a cut connection, its list) stopping the fetch; and every venue in
// one run, one store, one export and one audit.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/recorded.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

const std::string FETCH = "zolvan::fetcher::hyperliquid::fetch_fundings()";
const std::string JSON_PARSE = FETCH + "::json_parse";
constexpr std::int64_t THIRTY_YEARS_MS = 946'708'560'000;
// The request of a run whose end the tool read from its clock.
constexpr std::int64_t RUN_TIME = -1;

/// The latest whole hour not after now: an hourly coin's latest settlement.
std::int64_t latest_hour() {
  return now_ms() / HOUR_MS * HOUR_MS;
}

/// A request the tool should POST: the universe when `coin` is empty, else a
/// page of `coin` from `start_ms` to the run's time.
struct posted {
  std::string coin;
  std::int64_t start_ms = 0;
};

/// Whether `bodies` are exactly `expected`, each end time one the tool read
/// from its clock within [before_ms, after_ms].
::testing::AssertionResult posts_are(const std::vector<std::string> &bodies,
                                     const std::vector<posted> &expected, std::int64_t before_ms,
                                     std::int64_t after_ms) {
  if (bodies.size() != expected.size())
    return ::testing::AssertionFailure()
           << bodies.size() << " bodies, not " << expected.size() << ":\n"
           << ::testing::PrintToString(bodies);
  for (std::size_t at = 0; at < bodies.size(); ++at) {
    const auto &want = expected[at];
    if (want.coin.empty()) {
      if (bodies[at] != hyperliquid_meta_body())
        return ::testing::AssertionFailure() << "body " << at << ": " << bodies[at];
      continue;
    }
    const auto sent = json::parse(bodies[at], nullptr, false);
    const auto end = sent.is_object() ? sent.value("endTime", std::int64_t{0}) : 0;
    if (end < before_ms || end > after_ms ||
        bodies[at] != hyperliquid_funding_body(want.coin, want.start_ms, end))
      return ::testing::AssertionFailure() << "body " << at << ": " << bodies[at];
  }
  return ::testing::AssertionSuccess();
}

/// The gaps between consecutive requests, in milliseconds.
std::vector<std::int64_t> gaps(const std::vector<logged_request> &requests) {
  std::vector<std::int64_t> between;
  for (std::size_t at = 1; at < requests.size(); ++at)
    between.push_back(requests[at].milliseconds - requests[at - 1].milliseconds);
  return between;
}

std::vector<std::string> fetch_hyperliquid(const std::filesystem::path &db,
                                           const std::vector<std::string> &symbols,
                                           const fetch_period &period = {}) {
  return fetch_args(db, symbols, period, {"hyperliquid"});
}

// A backfill from a period start on the hour: the row settled then comes a
// few milliseconds late and is stored at the start; pages of at most 25 rows
// follow each other one millisecond past the newest time received; the last
// holds the latest settlement, less than an hour before the window's end, so
// nothing more is asked. Every request is a POST of JSON, and a pause of its
// weight (20, and 1 per 20 rows) at 10 a second follows each.
TEST(Hyperliquid, BackfillPagesForwardWithAPauseByWeight) {
  const auto last = latest_hour();
  const auto first = last - 59 * HOUR_MS;
  auto config =
      with_hyperliquid(json::object(), {hyperliquid_coin("BTC", first, 60, {48, 15, 1669}),
                                        hyperliquid_coin("kPEPE", first, 60)});
  config["hyperliquid"]["pageSize"] = 25;
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = now_ms();
  const auto run = mock.run_dozozur(fetch_hyperliquid(db, {"btc"}, {.start_ms = first}));
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  const auto history = mock.history("hyperliquid").at("BTC");
  ASSERT_EQ(history.size(), 60U);
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "hyperliquid", "BTC", first));
  EXPECT_TRUE(posts_are(mock.posted_bodies(),
                        {{},
                         {"BTC", first},
                         {"BTC", history[24].funding_time + 1},
                         {"BTC", history[49].funding_time + 1}},
                        before, after));
  const auto requests = mock.requests();
  for (const auto &request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/info");
  }
  // After the universe 2 s; after 25 rows 2.2 s.
  const auto between = gaps(requests);
  ASSERT_EQ(between.size(), 3U);
  EXPECT_GE(between[0], 2000);
  EXPECT_GE(between[1], 2200);
  EXPECT_GE(between[2], 2200);
  EXPECT_EQ(log_messages(run.out)[1],
            "Fetching Hyperliquid perpetuals list from Hyperliquid API endpoint...");
  EXPECT_EQ(log_messages(run.out)[2], "Fundings will be requested for symbols: BTC");
}

// An update asks from the latest stored funding on: that row comes back and
// is stored again unchanged, the new ones after it. A coin with nothing stored
// is left alone, unless --backfill-new asks for its whole history, from thirty
// years back, in one transaction.
TEST(Hyperliquid, UpdateAndBackfillNewAskOnlyWhatIsMissing) {
  const auto last = latest_hour();
  const auto first = last - 9 * HOUR_MS;
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  {
    const mock_exchange earlier(
        with_hyperliquid(json::object(), {hyperliquid_coin("BTC", first, 7, {48})}));
    ASSERT_EQ(earlier.run_dozozur(fetch_hyperliquid(db, {"btc"}, {.start_ms = first})).status, 0);
  }
  const mock_exchange mock(
      with_hyperliquid(json::object(), {hyperliquid_coin("BTC", first, 10, {48}),
                                        hyperliquid_coin("ETH", first, 10)}));
  const auto latest_stored = stored_time(mock.history("hyperliquid").at("BTC")[6].funding_time);

  auto before = now_ms();
  auto run = mock.run_dozozur(fetch_hyperliquid(db, {"btc", "eth"}));
  auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(posts_are(mock.posted_bodies(), {{}, {"BTC", latest_stored}}, before, after));
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "hyperliquid", "BTC", first));

  run = mock.run_dozozur(fetch_hyperliquid(db, {"eth"}));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(mock.posted_bodies().size(), 3U); // the universe alone

  before = now_ms();
  auto args = fetch_hyperliquid(db, {"eth"});
  args.push_back("--backfill-new");
  run = mock.run_dozozur(args);
  after = now_ms();
  ASSERT_EQ(run.status, 0) << run.out;
  const auto bodies = mock.posted_bodies();
  ASSERT_EQ(bodies.size(), 5U);
  const auto thirty_years = json::parse(bodies[4]).at("startTime").get<std::int64_t>();
  EXPECT_GE(thirty_years, before / 1000 * 1000 - THIRTY_YEARS_MS);
  EXPECT_LE(thirty_years, after - THIRTY_YEARS_MS);
  EXPECT_TRUE(posts_are({bodies[3], bodies[4]}, {{}, {"ETH", thirty_years}}, before, after));
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "hyperliquid", "BTC", first),
                                 expected_fundings(mock, "hyperliquid", "ETH", first)}));
}

struct answer_case {
  const char *name;
  json fault;
  exception_report report;
  bool next_coin_asked; // a failure of the coin's own lets the next one follow
};

void PrintTo(const answer_case &c, std::ostream *out) {
  *out << c.name;
}

class HyperliquidAnswer : public ::testing::TestWithParam<answer_case> {};

// Two coins; the first one's page or the universe answers badly. Each
// failure is reported with the status and the body the venue sent.
TEST_P(HyperliquidAnswer, IsReportedAndStopsWhatItConcerns) {
  const auto &c = GetParam();
  const auto last = latest_hour();
  const auto first = last - 4 * HOUR_MS;
  auto config = with_hyperliquid(
      json::object(), {hyperliquid_coin("BTC", first, 5), hyperliquid_coin("ETH", first, 5)});
  auto fault = c.fault;
  fault["api"] = "hyperliquid";
  config["faults"] = json::array({fault});
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_hyperliquid(db, {"btc", "eth"}, {.start_ms = first}));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(reports_in(run.out), std::vector<exception_report>{c.report}) << run.out;
  EXPECT_EQ(stored_fundings(db), c.next_coin_asked
                                     ? expected_fundings(mock, "hyperliquid", "ETH", first)
                                     : std::vector<stored_funding>{});
  const auto bodies = mock.posted_bodies();
  const bool eth_asked = std::any_of(bodies.begin(), bodies.end(), [](const std::string &body) {
    return body.find(R"("coin":"ETH")") != std::string::npos;
  });
  EXPECT_EQ(eth_asked, c.next_coin_asked);
}

const std::string UNPROCESSABLE = recorded_answer("hyperliquid_error_422_unknown_type.txt");

const answer_case ANSWERS[] = {
    {"Unprocessable",
     {{"kind", "recorded"},
      {"file", "hyperliquid_error_422_unknown_type.txt"},
      {"status", 422},
      {"symbol", "BTC"}},
     {"Hyperliquid API endpoint returned HTTP status 422", UNPROCESSABLE, {FETCH, FETCH}},
     true},
    // A coin that pays no funding.
    {"NoFunding",
     {{"kind", "recorded"},
      {"file", "hyperliquid_error_500_unknown_coin_unverified.txt"},
      {"status", 500},
      {"symbol", "BTC"}},
     {"Hyperliquid API endpoint returned HTTP status 500", "null", {FETCH, FETCH}},
     true},
    {"OverItsLimit",
     {{"kind", "empty_body"}, {"status", 429}, {"symbol", "BTC"}},
     {"Hyperliquid API endpoint returned HTTP status 429", "", {FETCH, FETCH}},
     false},
    {"ServerFailure",
     {{"kind", "html_error"}, {"status", 502}, {"symbol", "BTC"}},
     {"Hyperliquid API endpoint returned HTTP status 502",
      "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>",
      {FETCH, FETCH}},
     false},
    {"ConnectionCutInTheBody",
     {{"kind", "cut_body"}, {"symbol", "BTC"}, {"remaining", 20}},
     {"Hyperliquid API endpoint returned invalid response: missing or invalid 'fundings' field",
      "{}",
      {FETCH, FETCH}},
     false},
    {"UniverseOverItsLimit",
     {{"kind", "empty_body"}, {"status", 429}, {"endpoint", "meta"}},
     {"Hyperliquid API endpoint returned HTTP status 429", "", {JSON_PARSE, FETCH}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Answers, HyperliquidAnswer, ::testing::ValuesIn(ANSWERS),
                         [](const auto &info) { return std::string(info.param.name); });

// The venue's weight limit as the mock enforces it, the same rate over three
// seconds: 1200 a minute is 60 in 3 s. Six requests of 21 would pass it at
// once; with the pauses none is refused.
TEST(Hyperliquid, PausesKeepTheFetchUnderTheWeightLimit) {
  const auto last = latest_hour();
  const auto first = last - 99 * HOUR_MS;
  auto config = with_hyperliquid(json::object(), {hyperliquid_coin("BTC", first, 100)});
  config["hyperliquid"]["pageSize"] = 20;
  config["hyperliquid"]["rateLimit"] = {{"weight", 60}, {"seconds", 3}};
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run = mock.run_dozozur(fetch_hyperliquid(db, {"btc"}, {.start_ms = first}));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(mock.requests().size(), 6U);
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "hyperliquid", "BTC", first));
}

// A backfill of every venue into one store, in the venue table's order
// whatever the order given; each venue's rows under its own number.
TEST(Hyperliquid, BackfillOfEveryVenueIntoOneStore) {
  const auto base = latest_funding_boundary();
  const auto start = base - 4 * FUNDING_INTERVAL_MS;
  auto config = with_venues(mock_config({perpetual("BTCUSD_PERP", start, 5)}, {}),
                            {okx_swap("BTC-USDT-SWAP", start, 5)}, {},
                            {bybit_perpetual("BTCUSDT", start, 5)});
  config = with_hyperliquid(config, {hyperliquid_coin("BTC", start, 33, {48})});
  config = with_bitget(config, {}, {bitget_perpetual("BTCUSD", start, 5)}, {});
  config = with_gate(config, {gate_contract("BTC_USDT", start, 5)}, {});
  const mock_exchange mock(config);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = start},
                                  {"gate", "bitget", "hyperliquid", "bybit", "okx", "binance"}));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
  EXPECT_EQ(stored_fundings(db),
            concatenated_sorted({expected_fundings(mock, "dapi", "BTCUSD_PERP", start),
                                 expected_fundings(mock, "okx", "BTC-USDT-SWAP", start),
                                 expected_fundings(mock, "bybit", "BTCUSDT", start),
                                 expected_fundings(mock, "hyperliquid", "BTC", start),
                                 expected_fundings(mock, "bitget", "BTCUSD", start),
                                 expected_fundings(mock, "gate", "BTC_USDT", start)}));
  std::vector<std::string> lists;
  for (const auto &message : log_messages(run.out))
    if (message.starts_with("Fetching ") && message.find(" list from ") != std::string::npos)
      lists.push_back(message);
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "Fetching COIN-M symbols list from Binance API endpoint...",
                       "Fetching USD-M symbols list from Binance API endpoint...",
                       "Fetching OKX swaps list from OKX API endpoint...",
                       "Fetching Bybit inverse contracts list from Bybit API endpoint...",
                       "Fetching Bybit linear contracts list from Bybit API endpoint...",
                       "Fetching Hyperliquid perpetuals list from Hyperliquid API endpoint...",
                       "Fetching Bitget USDT-FUTURES contracts list from Bitget API endpoint...",
                       "Fetching Bitget COIN-FUTURES contracts list from Bitget API endpoint...",
                       "Fetching Bitget USDC-FUTURES contracts list from Bitget API endpoint...",
                       "Fetching Gate usdt contracts list from Gate API endpoint...",
                       "Fetching Gate btc contracts list from Gate API endpoint..."}));
}

// Every venue in one store, exported and audited in the venue table's
// order. Hyperliquid's rows of 2023 are 8-hourly, then hourly: with measured
// intervals they export 8, then 1; its row late by minutes makes two
// irregular steps. Bitget's contract is 4-hourly; Gate's goes from 8-hourly
// to 2-hourly.
TEST(Hyperliquid, ExportAndAuditOverEveryVenue) {
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  {
    sqlite_file store(db);
    store.create_fundings_table();
    const auto switch_ms = utc_milliseconds(2023, 6, 8, 0);
    store.insert_funding(1, "BTCUSDT", switch_ms, 0.0001);
    store.insert_funding(2, "BTC-USDT-SWAP", switch_ms, 0.0002);
    store.insert_funding(3, "BTCUSDT", switch_ms, 0.0003);
    for (const int hours_before : {16, 8, 0})
      store.insert_funding(4, "BTC", switch_ms - hours_before * HOUR_MS, 0.0001);
    store.insert_funding(4, "BTC", switch_ms + 1 * HOUR_MS, 0.0000125);
    store.insert_funding(4, "BTC", switch_ms + 2 * HOUR_MS + 24 * 60'000, 0.0000125);
    store.insert_funding(4, "BTC", switch_ms + 3 * HOUR_MS, 0.0000125);
    for (const int hours_after : {-8, -4, 0})
      store.insert_funding(5, "BTCPERP", switch_ms + hours_after * HOUR_MS, 0.00005);
    for (const int hours_after : {-16, -8, 0, 2})
      store.insert_funding(6, "BTC_USDT", switch_ms + hours_after * HOUR_MS, -0.0001);
  }
  const auto run = run_dozozur({"--export",
                                "fundings",
                                "--measured-intervals",
                                "--audit",
                                "fundings",
                                "--exchanges",
                                "gate",
                                "bitget",
                                "hyperliquid",
                                "bybit",
                                "okx",
                                "binance",
                                "--symbols",
                                "btc",
                                "--db",
                                db.string(),
                                "--file",
                                (work.path() / "out.csv").string(),
                                "--period-start",
                                "2023-06-07T00:00:00Z",
                                "--period-end",
                                "2023-06-08T04:00:00Z"});
  EXPECT_EQ(run.status, 0) << run.out;

  EXPECT_EQ(read_file(work.path() / "out.csv"),
            EXPORT_HEADER + "binance;BTCUSDT;2023-06-08T00:00:00Z;0.000100;;\n"
                            "okx;BTC-USDT-SWAP;2023-06-08T00:00:00Z;0.000200;;\n"
                            "bybit;BTCUSDT;2023-06-08T00:00:00Z;0.000300;;\n"
                            "hyperliquid;BTC;2023-06-07T08:00:00Z;0.000100;8;\n"
                            "hyperliquid;BTC;2023-06-07T16:00:00Z;0.000100;8;\n"
                            "hyperliquid;BTC;2023-06-08T00:00:00Z;0.000100;8;\n"
                            "hyperliquid;BTC;2023-06-08T01:00:00Z;0.000013;1;\n"
                            "hyperliquid;BTC;2023-06-08T02:24:00Z;0.000013;1;\n"
                            "hyperliquid;BTC;2023-06-08T03:00:00Z;0.000013;1;\n"
                            "bitget;BTCPERP;2023-06-07T16:00:00Z;0.000050;4;\n"
                            "bitget;BTCPERP;2023-06-07T20:00:00Z;0.000050;4;\n"
                            "bitget;BTCPERP;2023-06-08T00:00:00Z;0.000050;4;\n"
                            "gate;BTC_USDT;2023-06-07T08:00:00Z;-0.000100;8;\n"
                            "gate;BTC_USDT;2023-06-07T16:00:00Z;-0.000100;8;\n"
                            "gate;BTC_USDT;2023-06-08T00:00:00Z;-0.000100;8;\n"
                            "gate;BTC_USDT;2023-06-08T02:00:00Z;-0.000100;2;\n");
  const auto messages = log_messages(run.out);
  std::vector<std::string> audited;
  for (const auto &message : messages)
    if (message.starts_with("  Exchange: ") || message.starts_with("BTC") ||
        message.starts_with("  irregular"))
      audited.push_back(message);
  EXPECT_EQ(audited,
            (std::vector<std::string>{
                "  Exchange: binance",
                "  Exchange: okx",
                "  Exchange: bybit",
                "  Exchange: hyperliquid",
                "  Exchange: bitget",
                "  Exchange: gate",
                "  Exchange: binance",
                "BTCUSDT: 1 funding at 2023-06-08T00:00:00Z, complete",
                "  Exchange: okx",
                "BTC-USDT-SWAP: 1 funding at 2023-06-08T00:00:00Z, complete",
                "  Exchange: bybit",
                "BTCUSDT: 1 funding at 2023-06-08T00:00:00Z, complete",
                "  Exchange: hyperliquid",
                "BTC: 6 fundings from 2023-06-07T08:00:00Z to 2023-06-08T03:00:00Z, every 8h, "
                "every 1h since 2023-06-08T00:00:00Z, complete",
                "  irregular step of 1h24m between 2023-06-08T01:00:00Z and 2023-06-08T02:24:00Z",
                "  irregular step of 36m between 2023-06-08T02:24:00Z and 2023-06-08T03:00:00Z",
                "  Exchange: bitget",
                "BTCPERP: 3 fundings from 2023-06-07T16:00:00Z to 2023-06-08T00:00:00Z, every 4h, "
                "complete",
                "  Exchange: gate",
                "BTC_USDT: 4 fundings from 2023-06-07T08:00:00Z to 2023-06-08T02:00:00Z, every 8h, "
                "every 2h since 2023-06-08T00:00:00Z, complete"}))
      << run.out;
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
