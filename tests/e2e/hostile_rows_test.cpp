// End to end: rows that must not be stored, as a broken or hostile venue
// would send them. A funding time more than an hour past the run's clock, a
// rate that is no finite number ("nan", "inf") and a row naming another
// symbol than the one asked for each fail their symbol with their report:
// nothing of its page is stored (in an update nothing of its window), the
// next symbol is fetched, and the status says a failure was reported. A row
// within the hour to come but past the window's end is left for a later run.

#include <cstdint>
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

/// A row as a hand-made page holds it.
struct page_row {
  std::string symbol;
  std::int64_t milliseconds;
  std::string rate;
};

/// A venue as these runs fetch it: two contracts of one API, the hostile one
/// first, three rows each unless a case asks for more, and nothing else.
struct venue_run {
  std::string name;                   // as its messages name it
  std::vector<std::string> exchanges; // the --exchanges values
  std::vector<std::string> filters;
  std::string history; // the mock's history of the contracts
  std::string hostile;
  std::string next;
  std::int64_t interval;
  /// The mock's configuration listing `entries`.
  json (*config)(const std::vector<json> &entries);
  json (*entry)(const std::string &symbol, std::int64_t first_ms, std::size_t count);
  /// A successful answer holding `rows`, as the venue shapes it.
  json (*page)(const std::vector<page_row> &rows);
  std::string symbol_member; // of a row
  std::string rate_member;
  std::string time_member;
  /// A time as the venue writes it in a row.
  json (*time_value)(std::int64_t milliseconds);
  std::string fetch; // where its fetch reports
};

json as_number(std::int64_t milliseconds) {
  return milliseconds;
}

json as_digits(std::int64_t milliseconds) {
  return std::to_string(milliseconds);
}

json as_seconds(std::int64_t milliseconds) {
  return milliseconds / 1000;
}

const venue_run BINANCE{"Binance",
                        {"binance"},
                        {"wif", "xrp"},
                        "fapi",
                        "WIFUSDT",
                        "XRPUSDT",
                        FUNDING_INTERVAL_MS,
                        [](const std::vector<json> &entries) { return mock_config({}, entries); },
                        [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
                          return perpetual(symbol, first_ms, count);
                        },
                        [](const std::vector<page_row> &rows) {
                          auto page = json::array();
                          for (const auto &row : rows)
                            page.push_back({{"symbol", row.symbol},
                                            {"fundingTime", row.milliseconds},
                                            {"fundingRate", row.rate}});
                          return page;
                        },
                        "symbol",
                        "fundingRate",
                        "fundingTime",
                        as_number,
                        "zolvan::fetcher::binance::fetch_fundings()"};

const venue_run OKX{"OKX",
                    {"okx"},
                    {"wif", "xrp"},
                    "okx",
                    "WIF-USDT-SWAP",
                    "XRP-USDT-SWAP",
                    FUNDING_INTERVAL_MS,
                    [](const std::vector<json> &entries) {
                      return with_venues(mock_config({}, {}), entries, {}, {});
                    },
                    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
                      return okx_swap(symbol, first_ms, count);
                    },
                    [](const std::vector<page_row> &rows) {
                      json page{{"code", "0"}, {"data", json::array()}, {"msg", ""}};
                      for (const auto &row : rows)
                        page["data"].push_back({{"instId", row.symbol},
                                                {"fundingTime", std::to_string(row.milliseconds)},
                                                {"fundingRate", "0.0001"},
                                                {"realizedRate", row.rate}});
                      return page;
                    },
                    "instId",
                    "realizedRate",
                    "fundingTime",
                    as_digits,
                    "zolvan::fetcher::okx::fetch_fundings()"};

const venue_run BYBIT{"Bybit",
                      {"bybit"},
                      {"btcusd", "ethusd"},
                      "bybit",
                      "BTCUSD",
                      "ETHUSD",
                      FUNDING_INTERVAL_MS,
                      [](const std::vector<json> &entries) {
                        return with_venues(mock_config({}, {}), {}, entries, {});
                      },
                      [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
                        return bybit_perpetual(symbol, first_ms, count);
                      },
                      [](const std::vector<page_row> &rows) {
                        json page{{"retCode", 0},
                                  {"retMsg", "OK"},
                                  {"result", {{"category", "inverse"}, {"list", json::array()}}}};
                        for (const auto &row : rows)
                          page["result"]["list"].push_back(
                              {{"symbol", row.symbol},
                               {"fundingRate", row.rate},
                               {"fundingRateTimestamp", std::to_string(row.milliseconds)}});
                        return page;
                      },
                      "symbol",
                      "fundingRate",
                      "fundingRateTimestamp",
                      as_digits,
                      "zolvan::fetcher::bybit::fetch_fundings()"};

const venue_run HYPERLIQUID{
    "Hyperliquid",
    {"hyperliquid"},
    {"btc", "eth"},
    "hyperliquid",
    "BTC",
    "ETH",
    HOUR_MS,
    [](const std::vector<json> &entries) { return with_hyperliquid(mock_config({}, {}), entries); },
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return hyperliquid_coin(symbol, first_ms, count);
    },
    [](const std::vector<page_row> &rows) {
      auto page = json::array();
      for (const auto &row : rows)
        page.push_back({{"coin", row.symbol},
                        {"fundingRate", row.rate},
                        {"premium", "0.0003"},
                        {"time", row.milliseconds}});
      return page;
    },
    "coin",
    "fundingRate",
    "time",
    as_number,
    "zolvan::fetcher::hyperliquid::fetch_fundings()"};

// Gate's rows name no contract.
const venue_run GATE{
    "Gate",
    {"gate"},
    {"wif", "xrp"},
    "gate",
    "WIF_USDT",
    "XRP_USDT",
    FUNDING_INTERVAL_MS,
    [](const std::vector<json> &entries) { return with_gate(mock_config({}, {}), entries, {}); },
    [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
      return gate_contract(symbol, first_ms, count);
    },
    [](const std::vector<page_row> &rows) {
      auto page = json::array();
      for (const auto &row : rows)
        page.push_back({{"r", row.rate}, {"t", row.milliseconds / 1000}});
      return page;
    },
    "",
    "r",
    "t",
    as_seconds,
    "zolvan::fetcher::gate::fetch_fundings()"};

const venue_run BITGET{"Bitget",
                       {"bitget"},
                       {"wif", "xrp"},
                       "bitget",
                       "WIFUSDT",
                       "XRPUSDT",
                       FUNDING_INTERVAL_MS,
                       [](const std::vector<json> &entries) {
                         return with_bitget(mock_config({}, {}), entries, {}, {});
                       },
                       [](const std::string &symbol, std::int64_t first_ms, std::size_t count) {
                         return bitget_perpetual(symbol, first_ms, count);
                       },
                       [](const std::vector<page_row> &rows) {
                         json page{{"code", "00000"}, {"data", json::array()}};
                         for (const auto &row : rows)
                           page["data"].push_back(
                               {{"symbol", row.symbol},
                                {"fundingRate", row.rate},
                                {"fundingTime", std::to_string(row.milliseconds)}});
                         return page;
                       },
                       "symbol",
                       "fundingRate",
                       "fundingTime",
                       as_digits,
                       "zolvan::fetcher::bitget::fetch_fundings()"};

enum class fetch_kind {
  backfill, // a period start and end
  update,   // no period bounds: from the latest stored funding on
};

/// What the hostile contract's answer holds.
enum class hostile {
  row_in_2100,         // one row's time rewritten to 2100-01-01
  row_within_the_hour, // one row's time rewritten to half an hour past now
  rate,                // a page whose second row has the case's rate text
  other_symbol,        // a page whose second row names the case's symbol
};

struct hostile_row_case {
  const char *name;
  const venue_run *venue;
  fetch_kind kind;
  hostile row;
  std::string text = ""; // the rate, or the other symbol
  std::size_t count = 3; // the hostile contract's rows
  int page = 1;          // the answer rewritten
};

void PrintTo(const hostile_row_case &c, std::ostream *out) {
  *out << c.name;
}

/// A page as a report prints it: a word longer than a line's 96 bytes goes
/// on a line of its own.
std::string as_printed(const json &page) {
  const auto body = page.dump();
  return body.size() > 96 ? "\n  " + body : body;
}

/// A mock fault that answers `value` to every history request of `symbol`.
json answer_of(const std::string &symbol, const json &value) {
  return {{"kind", "not_array"}, {"symbol", symbol}, {"value", value}, {"status", 200}};
}

/// A mock fault that rewrites the `member` of the middle row of the answer
/// to the `page`-th history request of `symbol`.
json rewritten_row(const std::string &symbol, int page, const std::string &member,
                   const json &value) {
  return {{"kind", "bad_element"},
          {"symbol", symbol},
          {"page", page},
          {"member", member},
          {"value", value}};
}

class HostileRow : public ::testing::TestWithParam<hostile_row_case> {};

TEST_P(HostileRow, IsNeverStored) {
  const auto &c = GetParam();
  const auto &venue = *c.venue;
  const bool update = c.kind == fetch_kind::update;

  // Every history ends at the latest funding time not after now.
  const auto end = now_ms() / venue.interval * venue.interval;
  const auto first_of = [&](std::size_t count) {
    return end - static_cast<std::int64_t>(count - 1) * venue.interval;
  };
  const auto start = first_of(c.count);
  json config = venue.config({venue.entry(venue.hostile, first_of(c.count), c.count),
                              venue.entry(venue.next, first_of(3), 3)});

  // The hostile answer, and the report it must get.
  const auto in_2100 = utc_milliseconds(2100, 1, 1, 0);
  const auto within_the_hour = now_ms() + HOUR_MS / 2;
  const auto invalid = [&](const std::string &field, const json &page) {
    return exception_report{venue.name +
                                " API endpoint returned invalid response: missing or invalid '" +
                                field + "' field",
                            as_printed(page),
                            {venue.fetch, venue.fetch}};
  };
  std::vector<exception_report> reports;
  switch (c.row) {
  case hostile::row_in_2100:
    config["faults"] = {
        rewritten_row(venue.hostile, c.page, venue.time_member, venue.time_value(in_2100))};
    reports.push_back({"Exchange returned a funding time in the future",
                       "2100-01-01T00:00:00Z",
                       {venue.fetch, venue.fetch}});
    break;
  case hostile::row_within_the_hour:
    config["faults"] = {
        rewritten_row(venue.hostile, c.page, venue.time_member, venue.time_value(within_the_hour))};
    break;
  case hostile::rate: {
    const auto page =
        venue.page({{venue.hostile, end, "0.0001"}, {venue.hostile, end - venue.interval, c.text}});
    config["faults"] = {answer_of(venue.hostile, page)};
    reports.push_back(invalid(venue.rate_member, page));
    break;
  }
  case hostile::other_symbol: {
    const auto page =
        venue.page({{venue.hostile, end, "0.0001"}, {c.text, end - venue.interval, "0.0001"}});
    config["faults"] = {answer_of(venue.hostile, page)};
    reports.push_back(invalid(venue.symbol_member, page));
    break;
  }
  }
  const mock_exchange mock(config);

  // An update finds each contract's oldest row stored.
  const temp_dir work;
  const auto db = work.path() / "fundings.db";
  std::vector<stored_funding> earlier;
  {
    sqlite_file store(db);
    store.create_fundings_table();
    if (update) {
      for (const auto &symbol : {venue.hostile, venue.next}) {
        const auto oldest =
            expected_fundings(mock, venue.history, symbol, 0,
                              mock.history(venue.history).at(symbol).front().funding_time);
        for (const auto &row : oldest)
          store.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
        if (symbol == venue.hostile) earlier = oldest;
      }
    }
  }

  const auto run = mock.run_dozozur(fetch_args(
      db, venue.filters, update ? fetch_period{} : fetch_period{start, end}, venue.exchanges));
  EXPECT_EQ(run.status, reports.empty() ? 0 : 1) << run.out;
  EXPECT_EQ(reports_in(run.out), reports) << run.out;

  // The next contract whole; the hostile one as the store held it before,
  // or whole but for the row rewritten, which the next run will bring.
  auto hostile_rows = earlier;
  if (c.row == hostile::row_within_the_hour) {
    const auto &history = mock.history(venue.history).at(venue.hostile);
    const auto rewritten = stored_time(history.at(history.size() / 2).funding_time);
    hostile_rows.clear();
    for (const auto &row : expected_fundings(mock, venue.history, venue.hostile, 0))
      if (row.ts != rewritten) hostile_rows.push_back(row);
    ASSERT_EQ(hostile_rows.size(), c.count - 1);
  }
  EXPECT_EQ(
      stored_fundings(db),
      concatenated_sorted({hostile_rows, expected_fundings(mock, venue.history, venue.next, 0)}));
}

using enum fetch_kind;
using enum hostile;

const hostile_row_case CASES[] = {
    // Past the period's end too: the future wins.
    {"BinanceRowIn2100", &BINANCE, backfill, row_in_2100},
    {"BinanceRowWithinTheHour", &BINANCE, update, row_within_the_hour},
    // The first page stored in the update's transaction goes with the second.
    {"BybitRowIn2100OnAnUpdatesSecondPage", &BYBIT, update, row_in_2100, "", 203, 2},
    {"HyperliquidRowIn2100", &HYPERLIQUID, backfill, row_in_2100},
    {"GateRowIn2100", &GATE, backfill, row_in_2100},
    {"GateRowWithinTheHour", &GATE, update, row_within_the_hour},
    {"BinanceNanRate", &BINANCE, backfill, rate, "nan"},
    {"BinanceInfRate", &BINANCE, backfill, rate, "inf"},
    {"OkxInfRate", &OKX, backfill, rate, "inf"},
    {"BybitNanRate", &BYBIT, backfill, rate, "nan"},
    {"HyperliquidInfRate", &HYPERLIQUID, backfill, rate, "-inf"},
    {"GateNanRate", &GATE, backfill, rate, "nan"},
    {"BinanceRowOfAnotherSymbol", &BINANCE, backfill, other_symbol, "BTCUSDT"},
    {"OkxRowOfAnotherSymbol", &OKX, backfill, other_symbol, "BTC-USDT-SWAP"},
    {"BybitRowOfAnotherSymbol", &BYBIT, backfill, other_symbol, "ETHUSD"},
    // No request of Bitget's names a time: its newest page holds what lies
    // past the window's end.
    {"BitgetRowWithinTheHour", &BITGET, update, row_within_the_hour},
    {"BitgetRowIn2100OnAnUpdatesSecondPage", &BITGET, update, row_in_2100, "", 103, 2},
    {"BitgetInfRate", &BITGET, backfill, rate, "inf"},
    {"BitgetRowOfAnotherSymbol", &BITGET, backfill, other_symbol, "WIFUSDC"},
};

INSTANTIATE_TEST_SUITE_P(Fetch, HostileRow, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
