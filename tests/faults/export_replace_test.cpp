// End to end: an export replaces its file only once the new one is whole.
// One that fails part-way (a full filesystem) leaves the previous file byte
// for byte and no temporary file; one that succeeds takes the old file's
// place, its mode and a link to it kept.

#include <sys/stat.h>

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

const std::string PREVIOUS =
    "exchange;symbol;funding_time_utc;funding_rate;funding_interval_hours;\n"
    "binance;BTCUSDT;2024-01-01T00:00:00Z;0.000100;8;\n";

/// A store of `rows` BTCUSDT fundings, about 50 bytes each in the export.
fs::path store_with(const fs::path &folder, int rows) {
  const auto db = folder / "fundings.db";
  sqlite_file file(db);
  file.create_fundings_table();
  const auto first = latest_funding_boundary() - rows * FUNDING_INTERVAL_MS;
  file.execute("BEGIN");
  for (int row = 0; row < rows; ++row)
    file.insert_funding(1, "BTCUSDT", first + row * FUNDING_INTERVAL_MS, 0.0001 * (row % 7 - 3));
  file.execute("COMMIT");
  return db;
}

std::vector<std::string> names_in(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned permissions_of(const fs::path &path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The export does not fit a filesystem of one 4 KiB page that holds the
// previous export: reported, status 1, the previous file as it was.
TEST(ExportReplace, FailedExportLeavesThePreviousFileAsItWas) {
  const mock_exchange mock(mock_config({}, {}));
  const temp_dir work;
  const auto db = store_with(work.path(), 300);
  fs::create_directory(work.path() / "small");
  const auto export_path = work.path() / "small" / "fundings.csv";

  const auto run = mock.run_script(
      R"(mount -t tmpfs -o size=4k tmpfs "$1/small" || exit 125
printf '%s' "$3" >"$2"
dozozur --export fundings --exchanges binance --symbols btc --db "$1/fundings.db" --file "$2"
status=$?
cp "$2" "$1/after.csv"
ls -A "$1/small" >"$1/left"
exit $status
)",
      {work.path().string(), export_path.string(), PREVIOUS});

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(reports_in(run.out),
            (std::vector<exception_report>{
                {"Export file could not be written: " + export_path.string(),
                 "No space left on device",
                 {"zolvan::fetcher::Database::export_fundings()", "zolvan::fetcher::main()"}}}));
  EXPECT_EQ(read_file(work.path() / "after.csv"), PREVIOUS);
  EXPECT_EQ(read_file(work.path() / "left"), "fundings.csv\n");
}

// Replaced whole, with the mode the old file had; a new file gets what the
// umask leaves; a link to the file stays a link.
TEST(ExportReplace, CompleteExportTakesThePlaceOfTheOldFile) {
  const temp_dir work;
  const auto db = store_with(work.path(), 3);
  const auto exports = work.path() / "exports";
  fs::create_directory(exports);
  const auto kept = exports / "kept.csv";
  write_file(kept, PREVIOUS);
  fs::permissions(kept, fs::perms(0640));
  const auto linked = exports / "linked.csv";
  fs::create_symlink("kept.csv", linked);
  const auto fresh = exports / "fresh.csv";

  const auto export_to = [&](const fs::path &file) {
    return run_dozozur({"--export", "fundings", "--exchanges", "binance", "--symbols", "btc",
                        "--db", db.string(), "--file", file.string()},
                       {.working_directory = {}, .environment = {}});
  };
  const auto exported = export_text(stored_fundings(db));
  ASSERT_EQ(export_to(kept).status, 0);
  EXPECT_EQ(read_file(kept), exported);
  EXPECT_EQ(permissions_of(kept), 0640U);

  write_file(kept, PREVIOUS);
  ASSERT_EQ(export_to(linked).status, 0);
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(read_file(kept), exported);

  const auto mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(export_to(fresh).status, 0);
  EXPECT_EQ(read_file(fresh), exported);
  EXPECT_EQ(permissions_of(fresh), 0666U & ~mask);
  EXPECT_EQ(names_in(exports), (std::vector<std::string>{"fresh.csv", "kept.csv", "linked.csv"}));
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
