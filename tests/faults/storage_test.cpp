// End to end: the store and the export file on filesystems that fill up or
// refuse writes, mounted in the tool's own private mount namespace. Each
// failure is reported, what was committed stays readable and sound, and a
// store that cannot be written is left exactly as it was.

#include <filesystem>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
constexpr std::size_t BTC_ROWS = 1500;

const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string MAIN = "zolvan::fetcher::main()";
const std::string EXPORT = "zolvan::fetcher::Database::export_fundings()";

// The store sits on a 160 KiB filesystem: the first page of 1000 rows fits,
// the second does not. Its commit fails and is reported; the first page stays
// whole, in place and in a store that passes the integrity check. The WAL
// journal's files stay by design; the checkpoint at the end finds no room
// either, so the committed page may still be in the "-wal" alone, which is
// why it is checked with the database file.
TEST(FaultStorage, StoreOnAFilesystemThatFillsUp) {
  const auto first = first_of_latest(BTC_ROWS);
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", first, BTC_ROWS)}, {}));
  const temp_dir work;
  fs::create_directory(work.path() / "small");

  const auto run = mock.run_script(
      R"(small="$1/small"
mount -t tmpfs -o size=160k tmpfs "$small" || exit 125
dozozur --get fundings --exchanges binance --db "$small/fundings.db" --period-start "$2" --symbols btc
status=$?
sqlite3 "$small/fundings.db" "PRAGMA integrity_check" >"$1/integrity" 2>&1
ls "$small" >"$1/left"
cp "$small/fundings.db" "$small/fundings.db-wal" "$1"
exit $status
)",
      {work.path().string(), utc_text(first)});
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"database or disk is full", "", {"zolvan::fetcher::Database::commit()", FETCH}}}));
  EXPECT_EQ(read_file(work.path() / "integrity"), "ok\n");
  // Nothing but the store and its WAL journal is left behind.
  EXPECT_EQ(read_file(work.path() / "left"), "fundings.db\nfundings.db-shm\nfundings.db-wal\n");
  EXPECT_EQ(stored_fundings(work.path() / "fundings.db"), first_page(mock, "dapi", "BTCUSD_PERP"));
}

// The export file on a filesystem of one 4 KiB page: writing fails with the
// system's reason, and the store is untouched.
TEST(FaultStorage, ExportOnAFullFilesystem) {
  const mock_exchange mock(mock_config({}, {}));
  const temp_dir work;
  fs::create_directory(work.path() / "small");
  const auto db = work.path() / "fundings.db";
  {
    sqlite_file file(db);
    file.create_fundings_table();
    // About 50 bytes a line: 300 lines overflow the page.
    const auto first = latest_funding_boundary() - 300 * INTERVAL;
    file.execute("BEGIN");
    for (int row = 0; row < 300; ++row)
      file.insert_funding(1, "BTCUSDT", first + row * INTERVAL, 0.0001 * (row % 7 - 3));
    file.execute("COMMIT");
  }
  const auto before = stored_fundings(db);
  const auto export_path = work.path() / "small" / "fundings.csv";

  const auto run = mock.run_script(
      R"(mount -t tmpfs -o size=4k tmpfs "$1/small" || exit 125
dozozur --export fundings --exchanges binance --symbols btc --db "$1/fundings.db" --file "$2"
)",
      {work.path().string(), export_path.string()});
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  EXPECT_EQ(reports_in(run.out), (std::vector<exception_report>{
                                     {"Export file could not be written: " + export_path.string(),
                                      "No space left on device",
                                      {EXPORT, MAIN}}}));
  EXPECT_EQ(integrity_check(db), "ok");
  EXPECT_EQ(stored_fundings(db), before);
}

struct read_only_case {
  const char *name;
  std::string mounts; // sh commands run before the tool, "$1" the store's directory
  bool store_exists;
  exception_report report;
};

void PrintTo(const read_only_case &read_only, std::ostream *out) {
  *out << read_only.name;
}

class FaultReadOnly : public ::testing::TestWithParam<read_only_case> {};

// The store cannot be written: it stays in the rollback journal, the fetch
// fails on its first write and is reported, the run goes on to export what is
// stored, and the file is byte for byte what it was (or still absent).
TEST_P(FaultReadOnly, StoreIsReportedAndLeftUnchanged) {
  const auto &read_only = GetParam();
  const auto first = latest_funding_boundary() - 20 * INTERVAL;
  const mock_exchange mock(mock_config({perpetual("BTCUSD_PERP", first, 3)}, {}));
  const temp_dir work;
  const auto store = work.path() / "store";
  fs::create_directory(store);
  const auto db = store / "fundings.db";
  const auto stored = read_only.store_exists
                          ? store_earlier_rows(db, "BTCUSD_PERP", first - 10 * INTERVAL)
                          : std::vector<stored_funding>{};
  const auto before = read_only.store_exists ? read_file(db) : "";
  const auto export_path = work.path() / "fundings.csv";

  const auto run =
      mock.run_script(read_only.mounts + R"( || exit 125
dozozur --get fundings --export fundings --exchanges binance --symbols btc --db "$1/fundings.db" \
  --period-start "$2" --file "$3"
)",
                      {store.string(), utc_text(first - 20 * INTERVAL), export_path.string()});
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  EXPECT_EQ(reports_in(run.out), std::vector<exception_report>{read_only.report});
  if (read_only.store_exists) {
    EXPECT_EQ(read_file(db), before);
    EXPECT_EQ(integrity_check(db), "ok");
    EXPECT_EQ(read_file(export_path), export_text(stored));
  } else {
    EXPECT_FALSE(fs::exists(db));
  }
  // The failed switch to the WAL journal leaves nothing beside the store.
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(store))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, read_only.store_exists ? std::vector<std::string>{"fundings.db"}
                                         : std::vector<std::string>{});
}

/// sh commands that mount `target` over itself and then remount it `mode`
/// ("ro" or "rw").
std::string bind_mounted(const std::string &target, const std::string &mode) {
  return "mount --bind " + target + " " + target + " && mount -o remount,bind," + mode + " " +
         target;
}

const std::string STORE_DIRECTORY = R"("$1")";
const std::string STORE_FILE = R"("$1/fundings.db")";
// A fetch's first write is its list's contracts.
const std::vector<std::string> CONTRACTS_TRACE{"zolvan::fetcher::store_listed_contracts()", FETCH};

const read_only_case READ_ONLY_CASES[] = {
    {"ReadOnlyFile",
     bind_mounted(STORE_FILE, "ro"),
     true,
     {"attempt to write a readonly database", "", CONTRACTS_TRACE}},
    // A writable file in a directory that is not: the journal cannot be made.
    {"ReadOnlyDirectory",
     bind_mounted(STORE_DIRECTORY, "ro") + " && " + bind_mounted(STORE_FILE, "rw"),
     true,
     {"unable to open database file", "", CONTRACTS_TRACE}},
    {"ReadOnlyDirectoryWithoutStore",
     bind_mounted(STORE_DIRECTORY, "ro"),
     false,
     {"unable to open database file", "", {"zolvan::fetcher::Database::Database()", MAIN}}},
};

INSTANTIATE_TEST_SUITE_P(Mounts, FaultReadOnly, ::testing::ValuesIn(READ_ONLY_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A store of an earlier version, without the record of backfills and the
// table of contracts, on read-only storage: its audit and export read it as
// ever, and leave it as it is. Unified symbols are then unknown, and --coins
// selects nothing.
TEST(FaultStorage, AnEarlierStoreIsAuditedOnReadOnlyStorage) {
  const auto first = latest_funding_boundary() - 20 * INTERVAL;
  const mock_exchange mock(mock_config({}, {}));
  const temp_dir work;
  const auto store = work.path() / "store";
  fs::create_directory(store);
  const auto db = store / "fundings.db";
  const auto stored = store_earlier_rows(db, "BTCUSD_PERP", first);
  const auto before = read_file(db);
  const auto export_path = work.path() / "fundings.csv";

  const struct {
    std::string flags;
    std::string exported;
  } cases[] = {
      {"", export_text(stored)},
      {"--unified-symbols --coins btc",
       "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;unified_symbol;\n"
       "binance;BTCUSD_PERP;" +
           utc_text(first) +
           ";0.000100;8;;\n"
           "binance;BTCUSD_PERP;" +
           utc_text(first + INTERVAL) + ";-0.000250;8;;\n"},
  };
  for (const auto &c : cases) {
    const auto run = mock.run_script(bind_mounted(STORE_DIRECTORY, "ro") + R"( || exit 125
dozozur --audit fundings --export fundings --exchanges binance --symbols btc --db "$1/fundings.db" \
  --file "$2" $3
)",
                                     {store.string(), export_path.string(), c.flags});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reports_in(run.out).empty()) << run.out;
    const auto log = log_messages(run.out);
    ASSERT_GE(log.size(), 2u) << run.out;
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{
                  "BTCUSD_PERP: 2 fundings from " + utc_text(first) + " to " +
                      utc_text(first + INTERVAL) + ", every 8h, complete, stale",
                  "Audit: 1 symbols, 2 fundings, 0 gaps, 0 fundings missing, 1 stale"}))
        << run.out;
    EXPECT_EQ(read_file(export_path), c.exported) << c.flags;
    EXPECT_EQ(read_file(db), before);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
