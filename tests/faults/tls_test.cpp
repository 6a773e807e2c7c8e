// End to end: the tool checks the exchange's certificate. A mock whose
// certificate comes from an authority the tool does not trust, or names
// another host, is refused before any request reaches it.

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

struct refused_certificate {
  const char *name;
  server_certificate certificate;
  std::string curl_message;
};

void PrintTo(const refused_certificate &refused, std::ostream *out) {
  *out << refused.name;
}

class FaultTls : public ::testing::TestWithParam<refused_certificate> {};

// Each API's exchange information is refused in turn: libcurl's message on a
// line of its own, then the 'symbols' report with "{}".
TEST_P(FaultTls, CertificateIsRefused) {
  const auto &refused = GetParam();
  const auto base = latest_funding_boundary();
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", base - 2 * FUNDING_INTERVAL_MS, 3)},
                  {perpetual("BTCUSDT", base - 2 * FUNDING_INTERVAL_MS, 3)}),
      refused.certificate);
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto run =
      mock.run_dozozur(fetch_args(db, {"btc"}, {.start_ms = base - 10 * FUNDING_INTERVAL_MS}));
  ASSERT_EQ(run.status, 1) << run.err;

  const exception_report failure{
      "Binance API endpoint returned invalid response: missing or invalid 'symbols' field",
      "{}",
      {"zolvan::fetcher::binance::fetch_fundings()::json_parse",
       "zolvan::fetcher::binance::fetch_fundings()"}};
  const auto reports = find_reports(run.out);
  ASSERT_EQ(reports.size(), 2u) << run.out;
  const char *apis[] = {"COIN-M", "USD-M"};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string line =
        std::string("Fetching ") + apis[i] + " symbols list from Binance API endpoint...\x1b[0m\n";
    const auto at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << run.out;
    ASSERT_LE(at + line.size(), reports[i].begin) << run.out;
    // The log line, libcurl's message on a line of its own, then the report.
    EXPECT_EQ(run.out.substr(at + line.size(), reports[i].begin - (at + line.size())),
              refused.curl_message + "\n")
        << run.out;
    EXPECT_EQ(reports[i].report, failure);
  }
  EXPECT_TRUE(mock.requests().empty());
  EXPECT_TRUE(stored_fundings(db).empty());
}

const refused_certificate REFUSED_CERTIFICATES[] = {
    {"UntrustedAuthority", server_certificate::untrusted_authority,
     "SSL certificate problem: unable to get local issuer certificate"},
    {"OtherHost", server_certificate::other_host,
     "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
};

INSTANTIATE_TEST_SUITE_P(Certificates, FaultTls, ::testing::ValuesIn(REFUSED_CERTIFICATES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
