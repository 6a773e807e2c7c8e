// End to end: the exit status a script or a cron line tests. Without --audit a
// run that reported a failure ends with 1; with --audit the audit judges what
// is stored, as it always did.

#include <filesystem>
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

struct status_case {
  const char *name;
  // sh commands in the tool's own mount namespace; `dozozur` runs the tool at
  // the mock, "$1" is a folder holding the store fundings.db with the latest
  // fundings of BTCUSD_PERP, "$2" a period start before them.
  std::string script;
  int status;
  std::size_t reports;
};

void PrintTo(const status_case &c, std::ostream *out) {
  *out << c.name;
}

class ExitStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(ExitStatus, SaysWhetherAFailureWasReported) {
  const auto &c = GetParam();
  const auto latest = latest_funding_boundary();
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", latest - 2 * FUNDING_INTERVAL_MS, 3)}, {}));
  const temp_dir work;
  {
    sqlite_file store(work.path() / "fundings.db");
    store.create_fundings_table();
    store.insert_funding(1, "BTCUSD_PERP", latest, 0.0001);
  }

  const auto run =
      mock.run_script(c.script, {work.path().string(), utc_text(latest - 2 * FUNDING_INTERVAL_MS)});

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(reports_in(run.out).size(), c.reports) << run.out;
}

const std::string ON_THE_STORE = " --exchanges binance --symbols btc --db \"$1/fundings.db\" ";
const std::string FETCH = "dozozur --get fundings" + ON_THE_STORE;
// Both hosts at a port where nothing listens.
const std::string REFUSED = "\"$DOZOZUR_BINARY\" --EG-binance-linear-api 127.0.0.1:1 "
                            "--EG-binance-inverse-api 127.0.0.1:1 --get fundings" +
                            ON_THE_STORE;
const std::string READ_ONLY = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && ";
const std::string EXPORT = "dozozur --export fundings" + ON_THE_STORE;

const status_case CASES[] = {
    {"CleanFetch", FETCH + "--period-start \"$2\"", 0, 0},
    {"CleanExport", EXPORT + "--file \"$1/out.csv\"", 0, 0},
    // Both lists refused: two reports.
    {"RefusedHosts", REFUSED, 1, 2},
    {"ReadOnlyStore", READ_ONLY + FETCH + "--period-start \"$2\"", 1, 1},
    {"ExportIntoAMissingFolder", EXPORT + "--file \"$1/missing/out.csv\"", 1, 1},
    // With the audit: one failed day does not alert while the store is
    // recent; an export that fails stops the run before its audit.
    {"AuditAfterRefusedHosts", REFUSED + "--audit fundings", 0, 2},
    {"AuditAfterAFailedExport", EXPORT + "--file \"$1/missing/out.csv\" --audit fundings", 2, 1},
    {"CleanAudit", "dozozur --audit fundings" + ON_THE_STORE, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, ExitStatus, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A cron line that lost its --exchanges audits nothing, and says so.
TEST(ExitStatus, AuditWithoutExchangesIsAnAuditOfNothing) {
  const temp_dir work;
  const auto run = run_dozozur({"--get", "fundings", "--audit", "fundings", "--symbols", "btc",
                                "--db", (work.path() / "fundings.db").string()});

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(log_messages(run.out),
            (std::vector<std::string>{"Using database: " + (work.path() / "fundings.db").string(),
                                      "No stored fundings match the symbols",
                                      "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, "
                                      "0 stale"}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
