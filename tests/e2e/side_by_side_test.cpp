// End to end: venues fetched side by side print, store and end as the same
// venues fetched one after another (each alone, in the venue table's order),
// in less time; a venue that fails leaves the others as they were.

#include <chrono>
#include <regex>
#include <sstream>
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

using namespace std::chrono_literals;

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
const std::vector<std::string> VENUES{"binance", "okx", "bybit"};
const std::string OKX_LIST_REFUSED = "okx_error_50011_HTTP429_2021_numeric_code.json";

/// Binance's two APIs a page each (a second's pause after each), OKX's three
/// swaps (0.4 s each), Bybit's two categories: a second or two apiece.
/// Every contract with `count` rows from `first` on.
json three_venues(std::int64_t first, std::size_t count) {
  return with_venues(
      mock_config({perpetual("BTCUSD_PERP", first, count)}, {perpetual("BTCUSDT", first, count)}),
      {okx_swap("BTC-USDT-SWAP", first, count), okx_swap("ETH-USDT-SWAP", first, count),
       okx_swap("BTC-USD-SWAP", first, count)},
      {bybit_perpetual("BTCUSD", first, count)}, {bybit_perpetual("ETHUSDT", first, count)});
}

struct timed_run {
  process_result result;
  std::chrono::steady_clock::duration took;
};

/// A fetch of `venues` in a store "fundings.db" of `dir`, named so in the log
/// whichever the directory.
timed_run fetch_in(const mock_exchange &mock, const temp_dir &dir,
                   const std::vector<std::string> &venues, const fetch_period &period) {
  const auto began = std::chrono::steady_clock::now();
  process_options options;
  options.working_directory = dir.path();
  auto result =
      mock.run_dozozur(fetch_args("fundings.db", {"btc", "eth"}, period, venues), options);
  return {std::move(result), std::chrono::steady_clock::now() - began};
}

/// The one-after-another run: each venue alone into one store, their outputs
/// joined as one run prints them (the store's line once, first).
timed_run one_after_another(const mock_exchange &mock, const temp_dir &dir,
                            const fetch_period &period) {
  timed_run joined{};
  joined.result.status = 0;
  for (const auto &venue : VENUES) {
    const auto alone = fetch_in(mock, dir, {venue}, period);
    auto out = alone.result.out;
    if (!joined.result.out.empty()) out.erase(0, out.find('\n') + 1);
    joined.result.out += out;
    joined.result.err += alone.result.err;
    joined.result.status = std::max(joined.result.status, alone.result.status);
    joined.took += alone.took;
  }
  return joined;
}

struct side_by_side_case {
  const char *name;
  json faults;
  int status;
  std::size_t reports; // in the venues' order, as the one-after-another run prints them
};

class SideBySide : public ::testing::TestWithParam<side_by_side_case> {};

TEST_P(SideBySide, PrintsAndStoresAsTheVenuesOneAfterAnother) {
  const auto &c = GetParam();
  const auto base = latest_funding_boundary();
  auto config = three_venues(base - 2 * INTERVAL, 3);
  config["faults"] = c.faults;
  const mock_exchange mock(config);
  // A period end, so that the log's ranges are the same in every run.
  const fetch_period period{base - 10 * INTERVAL, base};

  const temp_dir apart, together;
  const auto expected = one_after_another(mock, apart, period);
  const auto run = fetch_in(mock, together, VENUES, period);

  EXPECT_EQ(run.result.status, c.status) << run.result.out;
  EXPECT_EQ(expected.result.status, c.status) << expected.result.out;
  EXPECT_EQ(mask_timestamps(run.result.out), mask_timestamps(expected.result.out));
  EXPECT_EQ(run.result.err, expected.result.err);
  EXPECT_EQ(reports_in(run.result.out).size(), c.reports) << run.result.out;
  EXPECT_EQ(stored_fundings(together.path() / "fundings.db"),
            stored_fundings(apart.path() / "fundings.db"));
  // Not a performance figure (bench/market_bench.sh has those): the venues'
  // pauses overlap, so the run cannot take as long as the three in turn.
  if (c.faults.empty()) {
    EXPECT_LT(run.took, expected.took)
        << "side by side " << std::chrono::duration<double>(run.took).count() << " s, in turn "
        << std::chrono::duration<double>(expected.took).count() << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, SideBySide,
    ::testing::Values(side_by_side_case{"AllComplete", json::array(), 0, 0},
                      // The middle venue's list refused: its report in its place, between
                      // the first venue's lines and the last one's, held until then.
                      side_by_side_case{"AVenuesListRefused",
                                        {{{"api", "okx"},
                                          {"endpoint", "instruments"},
                                          {"kind", "recorded"},
                                          {"file", OKX_LIST_REFUSED},
                                          {"status", 429}}},
                                        1,
                                        1},
                      // The first venue over its limit on USD-M's page: the others go on.
                      side_by_side_case{"TheFirstVenueOverItsLimit",
                                        {{{"api", "fapi"},
                                          {"endpoint", "fundingRate"},
                                          {"kind", "too_many_requests"}}},
                                        1,
                                        1}),
    [](const auto &info) { return std::string(info.param.name); });

// An update (no period start) stores each symbol's pages after its last one,
// in one transaction: the venues' transactions one at a time, each whole.
TEST(SideBySideUpdate, StoresEveryVenuesRowsAsTheirRunsInTurnDo) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(three_venues(base - 5 * INTERVAL, 6));
  const temp_dir apart, together;
  // What is stored before: each symbol's two oldest rows, then the update.
  for (const auto *dir : {&apart, &together})
    ASSERT_EQ(
        fetch_in(mock, *dir, VENUES, {base - 10 * INTERVAL, base - 4 * INTERVAL}).result.status, 0);
  const auto expected = one_after_another(mock, apart, {});
  const auto run = fetch_in(mock, together, VENUES, {});
  EXPECT_EQ(expected.result.status, 0) << expected.result.out;
  EXPECT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_EQ(log_messages(run.result.out).size(), log_messages(expected.result.out).size());
  const auto stored = stored_fundings(together.path() / "fundings.db");
  EXPECT_EQ(stored.size(), 7U * 6U) << "seven symbols of six rows";
  EXPECT_EQ(stored, stored_fundings(apart.path() / "fundings.db"));
}

// On a terminal, one progress line for the run, drawn while the venues'
// threads log, and gone at the end; standard output as without it.
TEST(SideBySideProgress, OneLineForTheRunOnATerminal) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(three_venues(base - 2 * INTERVAL, 3));
  const fetch_period period{base - 10 * INTERVAL, base};
  const temp_dir plain, drawn;
  const auto expected = fetch_in(mock, plain, VENUES, period);
  process_options options;
  options.working_directory = drawn.path();
  const auto run = mock.run_dozozur(fetch_args("fundings.db", {"btc", "eth"}, period, VENUES),
                                    options, pseudo_terminal{.columns = 200});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(mask_timestamps(run.out), mask_timestamps(expected.result.out));

  static const std::regex line(R"(3 venues: \d of \d symbols, \d+ pages?, \d+ rows? stored, )"
                               R"(\d:\d\d elapsed, (about \d:\d\d left|estimating time left))");
  // Each drawing: a carriage return, the text, an erase to the line's end.
  std::vector<std::string> texts;
  std::istringstream frames(run.terminal);
  for (std::string frame; std::getline(frames, frame, '\r');)
    if (frame.ends_with("\x1b[K")) texts.push_back(frame.substr(0, frame.size() - 3));
  ASSERT_GE(texts.size(), 2U) << run.terminal;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i)
    EXPECT_TRUE(texts[i].empty() || std::regex_match(texts[i], line)) << texts[i];
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string &text) { return !text.empty(); }));
  EXPECT_EQ(texts.back(), "") << "the line is erased at the end";
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
