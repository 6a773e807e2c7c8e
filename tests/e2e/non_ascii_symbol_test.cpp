// End to end: a contract whose symbol is not ASCII ("币安人生USDT", UTF-8, as
// the USD-M list holds since October 2025). Its query value goes out
// percent-encoded (the mock, like the exchange, refuses raw bytes); the log,
// the store and the export keep the symbol as the exchange listed it.

#include <algorithm>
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

const std::string SYMBOL = "\xE5\xB8\x81\xE5\xAE\x89\xE4\xBA\xBA\xE7\x94\x9F"
                           "USDT"; // 币安人生USDT
const std::string ENCODED = "%E5%B8%81%E5%AE%89%E4%BA%BA%E7%94%9FUSDT";
constexpr std::int64_t OCTOBER_7 = 1'791'331'200'000; // 2026-10-07T00:00:00Z
constexpr std::int64_t FOUR_HOURS = 4 * HOUR_MS;

TEST(NonAsciiSymbol, RequestedEncodedStoredAndExportedAsListed) {
  const nlohmann::json contract = {{"symbol", SYMBOL},
                                   {"firstFundingTime", OCTOBER_7},
                                   {"intervalHours", 4},
                                   {"count", 3},
                                   {"jitterMs", {4, 0, 13}}};
  const mock_exchange mock(mock_config({}, {contract, perpetual("BTCUSDT", OCTOBER_7, 2)}));
  const temp_dir work;

  // The filter as typed, upper-case ASCII and all: folded to 币安人生usdt.
  const auto before = now_ms();
  const auto run = mock.run_dozozur(
      {"--get", "fundings", "--export", "fundings", "--exchanges", "binance", "--symbols", SYMBOL,
       "--period-start", "2026-10-06T00:00:00Z", "--db", "store.db", "--file", "out.csv"},
      {.working_directory = work.path(), .environment = {}});
  const auto after = now_ms();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reports_in(run.out).empty()) << run.out;

  // The oldest row came 4 ms late: asking up to its second finds nothing.
  const auto requests = mock.requests();
  EXPECT_EQ(targets(requests),
            expected_targets(
                {{"dapi", ""}, {"fapi", ""}, {"fapi", ENCODED}, {"fapi", ENCODED, OCTOBER_7}},
                requests, before, after));

  EXPECT_EQ(stored_fundings(work.path() / "store.db"),
            (std::vector<stored_funding>{{1, SYMBOL, OCTOBER_7, -0.00054881},
                                         {1, SYMBOL, OCTOBER_7 + FOUR_HOURS, -0.00046962},
                                         {1, SYMBOL, OCTOBER_7 + 2 * FOUR_HOURS, -0.00039043}}));
  EXPECT_EQ(read_file(work.path() / "out.csv"),
            "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n"
            "binance;" +
                SYMBOL +
                ";2026-10-07T00:00:00Z;-0.000549;8;\n"
                "binance;" +
                SYMBOL +
                ";2026-10-07T04:00:00Z;-0.000470;8;\n"
                "binance;" +
                SYMBOL + ";2026-10-07T08:00:00Z;-0.000390;8;\n");

  const std::string folded = "\xE5\xB8\x81\xE5\xAE\x89\xE4\xBA\xBA\xE7\x94\x9F"
                             "usdt";
  const auto messages = log_messages(run.out);
  for (const auto &line :
       {"Fundings will be requested for symbols: " + SYMBOL, "  Symbols: " + folded,
        "Exported fundings for symbol " + folded + " to out.csv"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
