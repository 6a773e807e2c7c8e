// The measured interval of each exported row does not depend on where the
// export's window starts: a window's first row pays for the step that ends at
// it, which begins at the latest funding stored before the window.

#include "audit/measured_intervals.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/process.hpp"

namespace zolvan::fetcher {
namespace {
namespace TEST_FILE_ID {

using testing::HOUR_MS;
using testing::utc_milliseconds;

/// Each line of the export of `db` over [from, till), header left out.
std::vector<std::string> exported_lines(Database &db, std::int64_t from_ms, std::int64_t till_ms,
                                        const std::filesystem::path &file) {
  measured_intervals measured;
  testing::captured_stdout([&] {
    db.export_fundings({{exchange::binance, "binance"}}, {"xau"}, {},
                       commons::from_milliseconds(from_ms), commons::from_milliseconds(till_ms),
                       file, {}, &measured);
  });
  std::vector<std::string> lines;
  std::istringstream in(testing::read_file(file));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

TEST(MeasuredIntervals, AWindowsFirstRowTakesTheStepThatEndsAtIt) {
  const testing::temp_dir dir;
  Database db(dir.path() / "fundings.db");
  // Every 8 hours up to 2026-11-25T00:00Z (the last 8-hour step ends there),
  // then hourly, then every 4 hours. (A window starting after a missing
  // funding sees only the one step before it, which its rules cannot tell
  // from a longer interval.)
  std::vector<std::int64_t> times;
  const auto switch_ms = utc_milliseconds(2026, 11, 25, 0);
  for (int step = 3; step > 0; --step)
    times.push_back(switch_ms - step * 8 * HOUR_MS);
  for (const int hour : {0, 1, 2, 3, 4, 8, 12, 16})
    times.push_back(switch_ms + hour * HOUR_MS);
  for (const auto ts : times)
    db.insert_funding(exchange::binance, "XAUUSDT", commons::from_milliseconds(ts), 0.0001);

  const auto till = switch_ms + 24 * HOUR_MS;
  const auto wide = exported_lines(db, times.front(), till, dir.path() / "wide.csv");
  ASSERT_EQ(wide.size(), times.size());
  EXPECT_EQ(wide[3], "binance;XAUUSDT;2026-11-25T00:00:00Z;0.000100;8;");
  for (std::size_t first = 1; first < times.size(); ++first) {
    SCOPED_TRACE(wide[first]);
    EXPECT_EQ(
        exported_lines(db, times[first], till, dir.path() / "narrow.csv"),
        std::vector<std::string>(wide.begin() + static_cast<std::ptrdiff_t>(first), wide.end()));
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::fetcher
