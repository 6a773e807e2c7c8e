#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "store/export_line.hpp"
#include "support/expected_rows.hpp"

namespace {
namespace TEST_FILE_ID {

// The writer caches the calendar day between rows; rows that jump days back
// and forth, cross month, leap-day and epoch boundaries, and rates at exact
// rounding ties must all come out as the plain formatting gives them.
TEST(ExportLine, MatchesStrftimeAndPrintf) {
  std::mt19937_64 random(20240101);
  // 1678 to 2261: the years a nanosecond time point can hold.
  std::uniform_int_distribution<std::int64_t> any_time(-9'000'000'000'000, 9'000'000'000'000);
  std::uniform_int_distribution<int> small_step(-3, 3);
  std::uniform_int_distribution<int> odd_half(-1'000'000, 1'000'000);
  std::uniform_real_distribution<double> any_rate(-0.01, 0.01);

  const std::int64_t fixed_times[] = {0,
                                      -1,
                                      -999,
                                      -1000,
                                      -1001,
                                      86'399'999,
                                      951'782'400'000,   // 2000-02-29
                                      951'868'799'999,   // its last millisecond
                                      4'107'542'399'000, // 2100-02-28T23:59:59Z
                                      1'704'096'000'000};
  const double fixed_rates[] = {0.0001,   -0.00002535,       4e-7,      -4e-7,      5e-7,
                                -5e-7,    0.0000015,         0.0078125, -0.0234375, 0.0,
                                -0.0,     123456.5,          1e20,      -3.25e-7,   0.1,
                                0.000001, 0.0000005000000001};

  zolvan::fetcher::export_line_writer writer("binance");
  std::string line;
  auto check = [&](const std::string &symbol, std::int64_t ts, double rate) {
    writer.format(line, symbol, ts, rate);
    // The kit writes the line the slow, plain way: gmtime/strftime and printf's "%f".
    ASSERT_EQ(line, zolvan::testing::export_line({1, symbol, ts, rate}))
        << "ts " << ts << " rate " << rate;
  };

  for (const auto ts : fixed_times)
    for (const auto rate : fixed_rates)
      check("BTCUSDT", ts, rate);

  std::int64_t ts = 1'704'096'000'000;
  for (int i = 0; i < 200'000; ++i) {
    // Mostly eight-hourly neighbours, sometimes a jump anywhere.
    ts = i % 50 == 0 ? any_time(random) : ts + small_step(random) * 8 * 3'600'000;
    // Half the rates are odd multiples of 1/128: seven decimals ending in 5,
    // ties of the sixth decimal that are exact in binary.
    const double rate = i % 2 == 0 ? any_rate(random) : (2 * odd_half(random) + 1) / 128.0;
    check(i % 3 == 0 ? "ETHUSDT_240329" : "X", ts, rate);
  }
}

struct format_case {
  zolvan::fetcher::export_format format;
  std::string_view header;
  std::string line; // of BTC at 0.0000125, interval 1, unified BTC/USDC:USDC
  std::string line_without_unified;
};

// The sixth field and the exact rate each change only their own part of the
// line, alone or together.
TEST(ExportLine, UnifiedSymbolsAndExactRates) {
  const format_case cases[] = {
      {{},
       "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.000013;1;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.000013;1;\n"},
      {{.unified_symbols = true},
       "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;unified_symbol;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.000013;1;BTC/USDC:USDC;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.000013;1;;\n"},
      {{.exact_rates = true},
       "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.0000125;1;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.0000125;1;\n"},
      {{.unified_symbols = true, .exact_rates = true},
       "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;unified_symbol;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.0000125;1;BTC/USDC:USDC;\n",
       "hyperliquid;BTC;2024-01-01T00:00:00Z;0.0000125;1;;\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zolvan::fetcher::export_header(c.format), c.header);
    zolvan::fetcher::export_line_writer writer("hyperliquid", c.format);
    std::string line;
    writer.format(line, "BTC", 1'704'067'200'000, 0.0000125, "1", "BTC/USDC:USDC");
    EXPECT_EQ(line, c.line);
    writer.format(line, "BTC", 1'704'067'200'000, 0.0000125, "1", "");
    EXPECT_EQ(line, c.line_without_unified);
  }
}

} // namespace TEST_FILE_ID
} // namespace
