#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zolvan::testing {

/// What `call` writes to standard output, kept from the terminal meanwhile.
std::string captured_stdout(const std::function<void()> &call);

/// What `mask_timestamps` puts where a console timestamp stood.
inline constexpr const char *TIMESTAMP = "TS";

/// `output` with every console timestamp ("dd.mm.yy HH:MM:SS.mmm") replaced
/// by TIMESTAMP, so that the rest can be compared byte for byte although the
/// clock cannot be fixed.
std::string mask_timestamps(const std::string &output);

/// The messages of the timestamped log lines of `output`, in order; a
/// message the console wrapped over several lines is joined back as logged.
std::vector<std::string> log_messages(const std::string &output);

/// `output` without its SGR sequences (ESC '[' parameters 'm'): the bytes
/// that output without styles must be.
std::string without_styles(const std::string &output);

/// What stays on a terminal `columns` wide after it has received `bytes`,
/// as a minimal terminal shows it: a printable byte (a byte is a column)
/// goes at the cursor over what was there, and past the last column the
/// cursor wraps to a new row first; a carriage return goes to the row's
/// start, a line feed one row down, ESC[K erases to the row's end, SGR
/// sequences change no text; any other control byte or escape throws
/// std::runtime_error. Rows that the wrap made are joined back to the row
/// they continue, so there is one entry per line of text; the cursor's row
/// is the last.
std::vector<std::string> screen_lines(const std::string &bytes, std::size_t columns);

/// An exception report read back from the console. Each text is as printed,
/// so a wrapped line goes on after "\n  "; an empty `original_message` means
/// the report has no such block.
struct exception_report {
  std::string message;
  std::string original_message;
  std::vector<std::string> trace;

  bool operator==(const exception_report &) const = default;
};

std::ostream &operator<<(std::ostream &out, const exception_report &report);

/// A report and where its bytes stand in the output: [begin, end).
struct report_in_output {
  exception_report report;
  std::size_t begin;
  std::size_t end;
};

/// The JSON library's message for a body that is not JSON, whose first byte
/// is `first_byte`, as a report prints it: past 96 bytes a line wraps at a
/// space.
std::string not_json_message(char first_byte);

/// Every exception report of `output`, in order. Its frame (the banner, the
/// time, the headings, the styles and line feeds around each text) must be
/// the console's byte for byte: anything else throws std::runtime_error.
std::vector<report_in_output> find_reports(const std::string &output);

/// The same reports without their places.
std::vector<exception_report> reports_in(const std::string &output);

} // namespace zolvan::testing
