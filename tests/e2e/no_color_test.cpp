// NO_COLOR: set to anything but the empty string, it takes every ANSI escape
// out of what the tool prints, and nothing else.

#include <gtest/gtest.h>

#include <optional>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;

bool has_escape(const std::string &output) {
  return output.find('\x1b') != std::string::npos;
}

process_result run_with_no_color(const mock_exchange &mock, const std::vector<std::string> &args,
                                 const std::optional<std::string> &no_color) {
  process_options options;
  if (no_color) options.environment["NO_COLOR"] = *no_color;
  return mock.run_dozozur(args, options);
}

// For each output, a run without NO_COLOR gives today's bytes (styled), an
// empty NO_COLOR the same, and any other value the same text without a
// single escape: every line, wrap and line break where it was.
TEST(NoColor, TakesTheEscapesOutAndNothingElse) {
  const auto base = latest_funding_boundary();
  // COIN-M's list is not JSON (a report with the original message), USD-M's
  // is cut short (the HTTP client's line, then a report).
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 4)},
                  {perpetual("BTCUSDT", base - 3 * INTERVAL, 4)},
                  {{{"kind", "not_json"}, {"api", "dapi"}, {"endpoint", "exchangeInfo"}},
                   {{"kind", "cut_body"}, {"api", "fapi"}, {"endpoint", "exchangeInfo"}}}));
  const temp_dir work;
  const auto db = (work.path() / "fundings.db").string();
  const std::vector<std::string> period{"--period-start", utc_text(base - 10 * INTERVAL),
                                        "--period-end", utc_text(base)};

  auto failing_fetch = fetch_args(db, {"btc"});
  failing_fetch.insert(failing_fetch.end(), period.begin(), period.end());
  // Enough filters for the log line that lists them to wrap.
  std::vector<std::string> export_log{
      "--export", "fundings", "--exchanges",
      "binance",  "--file",   (work.path() / "fundings.csv").string(),
      "--db",     db,         "--symbols"};
  for (const char *filter : {"btcusdt", "ethusdt", "solusdt", "xrpusdt", "dogeusdt", "adausdt",
                             "linkusdt", "avaxusdt", "dotusdt", "ltcusdt", "bchusdt"})
    export_log.emplace_back(filter);
  export_log.insert(export_log.end(), period.begin(), period.end());

  const struct {
    const char *what;
    std::vector<std::string> args;
    bool styled; // whether today's output has styles at all
    std::size_t reports;
  } cases[] = {
      {"a fetch's log, failure lines and reports", failing_fetch, true, 2},
      {"an export's log, with a wrapped line", export_log, true, 0},
      {"an unknown exchange", {"--exchanges", "kraken", "--symbols", "btc"}, false, 0},
      {"no symbols", {"--get", "fundings"}, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto today = run_with_no_color(mock, c.args, std::nullopt);
    EXPECT_EQ(has_escape(today.out), c.styled) << today.out;
    EXPECT_EQ(reports_in(today.out).size(), c.reports) << today.out;

    const auto empty = run_with_no_color(mock, c.args, "");
    EXPECT_EQ(empty.status, today.status);
    EXPECT_EQ(mask_timestamps(empty.out), mask_timestamps(today.out));
    EXPECT_EQ(empty.err, today.err);

    for (const char *value : {"1", "0"}) {
      SCOPED_TRACE(std::string("NO_COLOR=") + value);
      const auto plain = run_with_no_color(mock, c.args, value);
      EXPECT_EQ(plain.status, today.status);
      EXPECT_FALSE(has_escape(plain.out)) << plain.out;
      EXPECT_FALSE(has_escape(plain.err)) << plain.err;
      EXPECT_EQ(mask_timestamps(plain.out), mask_timestamps(without_styles(today.out)));
      EXPECT_EQ(plain.err, today.err);
    }
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
