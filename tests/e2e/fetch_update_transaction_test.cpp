// End to end: a fetch of two pages interrupted after its first one, by a kill
// or a failing second page. An update (no period start) keeps nothing of the
// symbol, so no hole opens below its newest page, and neither does the first
// fetch of a new symbol's whole history (--backfill-new); a backfill (a period
// start) keeps its first page. Either way a rerun of the same command
// completes the history, and the audit finds no hole.

#include <signal.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// An hourly contract: its latest 1000 rows are the first page, the older
// ones the second.
constexpr std::size_t ROWS = 1500;
constexpr int STORED_BEFORE = 100; // the oldest rows, as an earlier run left them

const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string INSERT = "zolvan::fetcher::binance::fetch_fundings()::insert_funding";

enum class interruption { kill, error_answer, bad_row };

enum class fetch_kind {
  update,     // no period bounds, the oldest rows stored
  backfill,   // a period start at the first row, the oldest rows stored
  new_symbol, // no period bounds, --backfill-new, nothing stored
};

struct interrupted_case {
  const char *name;
  fetch_kind kind;
  interruption cause;
};

void PrintTo(const interrupted_case &c, std::ostream *out) {
  *out << c.name;
}

json second_page_fault(interruption cause) {
  json rule{{"endpoint", "fundingRate"}, {"page", 2}};
  if (cause == interruption::kill) {
    // Held back, so the kill finds the tool waiting for it.
    rule["kind"] = "slow";
    rule["seconds"] = 5;
  } else if (cause == interruption::error_answer) {
    rule["kind"] = "not_array";
  } else {
    rule.update({{"kind", "bad_element"}, {"member", "fundingRate"}, {"value", "abc"}});
  }
  return rule;
}

/// The report of a failing second page.
exception_report expected_failure(interruption cause) {
  if (cause == interruption::error_answer)
    return {"Binance API endpoint returned invalid response: missing or invalid 'fundings' field",
            R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})",
            {FETCH, FETCH}};
  return {"stod", "", {INSERT, FETCH}};
}

class InterruptedFetch : public ::testing::TestWithParam<interrupted_case> {};

TEST_P(InterruptedFetch, LeavesNoHoleThatARerunCannotFill) {
  const auto &c = GetParam();
  const std::int64_t first =
      now_ms() / HOUR_MS * HOUR_MS - static_cast<std::int64_t>(ROWS - 1) * HOUR_MS;
  auto contract = perpetual("BTCUSDT", first, ROWS);
  contract["intervalHours"] = 1;
  const mock_exchange mock(mock_config({}, {contract}, {second_page_fault(c.cause)}));
  const auto history = mock.history("fapi").at("BTCUSDT");
  const temp_dir work;
  const auto db = work.path() / "fundings.db";

  const auto before = c.kind == fetch_kind::new_symbol
                          ? std::vector<stored_funding>{}
                          : expected_fundings(mock, "fapi", "BTCUSDT", first,
                                              history.at(STORED_BEFORE - 1).funding_time);
  {
    sqlite_file file(db);
    file.create_fundings_table();
    for (const auto &row : before)
      file.insert_funding(row.exchange, row.symbol, row.ts, row.rate);
  }

  auto args = fetch_args(db, {"btc"},
                         c.kind == fetch_kind::backfill ? fetch_period{first} : fetch_period{});
  if (c.kind == fetch_kind::new_symbol) args.push_back("--backfill-new");

  if (c.cause == interruption::kill) {
    child_process run(mock.dozozur_command(args));
    // Exchange information of both APIs, the first page, the second.
    ASSERT_TRUE(mock.await_requests(4, 30s));
    run.send_signal(SIGKILL);
    EXPECT_EQ(run.wait().status, 128 + SIGKILL);
  } else {
    const auto run = mock.run_dozozur(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(reports_in(run.out), std::vector<exception_report>{expected_failure(c.cause)});
  }

  EXPECT_EQ(integrity_check(db), "ok");
  const auto page_one = first_page(mock, "fapi", "BTCUSDT");
  const auto audit = mock.run_dozozur(
      {"--audit", "fundings", "--exchanges", "binance", "--db", db.string(), "--symbols", "btc"});
  const auto messages = log_messages(audit.out);
  if (c.kind == fetch_kind::backfill) {
    EXPECT_EQ(stored_fundings(db), concatenated_sorted({before, page_one}));
    EXPECT_EQ(audit.status, 1);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{
                  "  missing 400 fundings between " + utc_text(before.back().ts) + " and " +
                      utc_text(page_one.front().ts),
                  "Audit: 1 symbols, 1100 fundings, 1 gaps, 400 fundings missing, 0 stale"}))
        << audit.out;
  } else if (c.kind == fetch_kind::update) {
    EXPECT_EQ(stored_fundings(db), before);
    EXPECT_EQ(audit.status, 0);
    EXPECT_EQ(messages.back(),
              "Audit: 1 symbols, 100 fundings, 0 gaps, 0 fundings missing, 1 stale")
        << audit.out;
  } else {
    EXPECT_TRUE(stored_fundings(db).empty());
    EXPECT_EQ(audit.status, 1);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{
                  "No stored fundings match the symbols",
                  "Audit: 0 symbols, 0 fundings, 0 gaps, 0 fundings missing, 0 stale"}))
        << audit.out;
  }

  args.insert(args.end(), {"--audit", "fundings"});
  const auto rerun = mock.run_dozozur(args);
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_TRUE(reports_in(rerun.out).empty()) << rerun.out;
  EXPECT_EQ(stored_fundings(db), expected_fundings(mock, "fapi", "BTCUSDT", first));
  const auto rerun_messages = log_messages(rerun.out);
  EXPECT_EQ(std::vector<std::string>(rerun_messages.end() - 2, rerun_messages.end()),
            (std::vector<std::string>{
                "BTCUSDT: 1500 fundings from " + utc_text(first) + " to " +
                    utc_text(history.back().funding_time) + ", every 1h, complete",
                "Audit: 1 symbols, 1500 fundings, 0 gaps, 0 fundings missing, 0 stale"}))
      << rerun.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, InterruptedFetch,
    ::testing::Values(
        interrupted_case{"UpdateKilled", fetch_kind::update, interruption::kill},
        interrupted_case{"UpdateErrorAnswer", fetch_kind::update, interruption::error_answer},
        interrupted_case{"UpdateBadRow", fetch_kind::update, interruption::bad_row},
        interrupted_case{"BackfillKilled", fetch_kind::backfill, interruption::kill},
        interrupted_case{"BackfillErrorAnswer", fetch_kind::backfill, interruption::error_answer},
        interrupted_case{"BackfillBadRow", fetch_kind::backfill, interruption::bad_row},
        interrupted_case{"NewSymbolKilled", fetch_kind::new_symbol, interruption::kill},
        interrupted_case{"NewSymbolErrorAnswer", fetch_kind::new_symbol,
                         interruption::error_answer}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zolvan::testing
