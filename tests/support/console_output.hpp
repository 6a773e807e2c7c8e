#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolvan::testing {

/// The exact bytes of an exception report, with "<timestamp>" standing for
/// the local time it shows; an empty `original_message` means no such block.
/// Texts are wrapped at 96 bytes as the console wraps them.
std::string expected_report(const std::string &message, const std::string &original_message,
                            const std::vector<std::string> &trace);

/// `out` with the time of every report replaced by "<timestamp>", after
/// checking its format.
std::string mask_report_timestamps(const std::string &out);

/// `out` holds `report` once (timestamps masked), and it is the only report.
::testing::AssertionResult holds_only_report(const std::string &out, const std::string &report);

/// How many exception reports `out` holds.
std::size_t report_count(const std::string &out);

/// The messages of the timestamped log lines of `out` that fit on one line,
/// in order.
std::vector<std::string> log_messages(const std::string &out);

} // namespace zolvan::testing
