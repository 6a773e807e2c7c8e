/*
 * Turns console bytes back into what can be compared: log messages, exception reports, or the
 * lines a terminal would show. Reports are read strictly: find_reports looks for the banner words
 * and leads a report_reader through the bytes around them, which throws at the first mismatch.
 * log_messages is lenient and skips lines it does not know. screen_lines replays the bytes on a
 * small model of a terminal and throws on control bytes outside that model.
 */
#include "support/console_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

namespace zolvan::testing {

namespace {

const std::string TIMESTAMP_PATTERN = R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3})";

// The fixed bytes of a report, in the order they come.
// Any appearance of these words must begin a whole report.
const std::string BANNER_WORDS = "UNHANDLED EXCEPTION";
const std::string BEFORE_BANNER = "\n \x1b[41;97m ";
const std::string AFTER_BANNER = " \x1b[0m on ";
const std::string BEFORE_MESSAGE = ":\n  \x1b[97m";
const std::string TEXT_END = "\x1b[0m\n";
const std::string ORIGINAL_HEADING = "\n \x1b[0mORIGINAL MESSAGE:\x1b[0m\n  \x1b[0m";
const std::string TRACE_HEADING = "\n \x1b[0mSTACKTRACE:\x1b[0m\n";
const std::string BEFORE_ENTRY = "  \x1b[0m";

/// Reads a report's bytes from `at` on, failing on the first byte that is
/// not where the console puts it.
class report_reader {
public:
  report_reader(const std::string &output, std::size_t at) : output_(output), at_(at) {}

  std::size_t at() const { return at_; }

  // Looks without moving, so that find_reports can test for optional parts. Too few bytes left
  // compare as unequal.
  bool next_is(const std::string &bytes) const {
    return output_.compare(at_, bytes.size(), bytes) == 0;
  }

  void expect(const std::string &bytes) {
    if (!next_is(bytes)) fail("expected \"" + bytes + "\"");
    at_ += bytes.size();
  }

  void expect_timestamp() {
    static const std::regex timestamp(TIMESTAMP_PATTERN);
    std::smatch match;
    // A timestamp is 21 characters: 8 for the date, a space, 8 for the time, a point and 3 digits.
    // Near the end of the output substr gives fewer, and the match fails.
    const std::string rest = output_.substr(at_, 21);
    if (!std::regex_match(rest, match, timestamp)) fail("expected a timestamp");
    at_ += rest.size();
  }

  /// The text up to the style reset and line feed that end it.
  std::string text() {
    // Line feeds inside the text are kept, since only a reset directly followed by one ends it.
    const auto end = output_.find(TEXT_END, at_);
    if (end == std::string::npos) fail("a text does not end");
    std::string text = output_.substr(at_, end - at_);
    at_ = end + TEXT_END.size();
    return text;
  }

private:
  [[noreturn]] void fail(const std::string &what) const {
    throw std::runtime_error("malformed exception report at byte " + std::to_string(at_) + ", " +
                             what + ", in:\n" + output_);
  }

  // Held by reference: the output must outlive the reader.
  const std::string &output_;
  std::size_t at_;
};

} // namespace

std::string captured_stdout(const std::function<void()> &call) {
  ::testing::internal::CaptureStdout();
  // The capture must be ended on a throw too, because GoogleTest allows only one stdout capture at
  // a time. What was printed until then is dropped.
  try {
    call();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  return ::testing::internal::GetCapturedStdout();
}

std::string mask_timestamps(const std::string &output) {
  static const std::regex timestamp(TIMESTAMP_PATTERN);
  return std::regex_replace(output, timestamp, TIMESTAMP);
}

std::vector<std::string> log_messages(const std::string &output) {
  static const std::regex first_line("\x1b\\[0m" + TIMESTAMP_PATTERN + "\x1b\\[0m \x1b\\[97m(.*)");
  const std::string reset = "\x1b[0m";
  std::vector<std::string> messages;
  std::optional<std::string> wrapped; // a message whose end is still to come
  std::size_t begin = 0;
  while (begin < output.size()) {
    auto end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    const std::string text = output.substr(begin, end - begin);
    begin = end + 1;
    // Takes the pending start and clears it, so an unfinished message is dropped if this line does
    // not continue it. A first line ending in "first " and then " part" with the reset give "first
    // part".
    const auto before = std::exchange(wrapped, std::nullopt);
    std::smatch match;
    std::string message;
    // The console wraps a message after a space and goes on after a margin
    // of one space: dropping the line feed and the margin gives it back.
    if (before && text.starts_with(' '))
      message = *before + text.substr(1);
    else if (std::regex_match(text, match, first_line))
      message = match[1];
    else
      continue;
    // The reset marks the end of a message; without it the text waits for the next line, over as
    // many lines as it takes.
    if (message.ends_with(reset))
      messages.push_back(message.substr(0, message.size() - reset.size()));
    else
      wrapped = message;
  }
  return messages;
}

std::string without_styles(const std::string &output) {
  // Matches only sequences that end in m; other escapes, such as the erase that screen_lines
  // reads, stay in the text.
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(output, sgr, "");
}

std::vector<std::string> screen_lines(const std::string &bytes, std::size_t columns) {
  struct row {
    std::string text;
    bool wrapped_into = false;
  };
  std::vector<row> rows(1);
  std::size_t at = 0;     // the cursor's row
  std::size_t column = 0; // the cursor's column; `columns` once the last one is written
  const auto fail = [&](std::size_t i) {
    throw std::runtime_error("the screen model cannot read byte " + std::to_string(i) + " of " +
                             ::testing::PrintToString(bytes));
  };
  const auto next_row = [&](bool wrapped) {
    if (++at == rows.size()) rows.push_back({"", wrapped});
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      column = 0;
    } else if (byte == '\n') {
      next_row(false);
      // A line feed alone keeps the column, so "ab", a line feed and "cd" give "ab" and "  cd".
      // After a full row the cursor goes back to the last column, which cancels the wrap that was
      // due.
      column = std::min(column, columns - 1);
    } else if (byte == 0x1b) {
      const auto end = bytes.find_first_not_of("0123456789;", i + 2);
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[' || end == std::string::npos) fail(i);
      // Only a K without parameters is modelled: it erases from the cursor to the end of the row.
      // Style sequences take no column and change nothing.
      if (bytes[end] == 'K' && end == i + 2) {
        auto &text = rows[at].text;
        if (column < text.size()) text.erase(column);
      } else if (bytes[end] != 'm') {
        fail(i);
      }
      i = end;
    } else if (byte < 0x20 || byte == 0x7f) {
      fail(i);
    } else {
      // The wrap waits for the next printable byte, so a row filled exactly starts no new one.
      // With 4 columns "abcdef" makes the rows "abcd" and "ef", which are joined again below.
      if (column == columns) {
        next_row(true);
        column = 0;
      }
      auto &text = rows[at].text;
      if (text.size() <= column) text.resize(column + 1, ' ');
      text[column++] = bytes[i];
    }
  }
  std::vector<std::string> lines;
  // Output that ends in a line feed gives an empty last line, and empty output gives one empty
  // line.
  for (const auto &each : rows) {
    if (each.wrapped_into && !lines.empty())
      lines.back() += each.text;
    else
      lines.push_back(each.text);
  }
  return lines;
}

std::ostream &operator<<(std::ostream &out, const exception_report &report) {
  out << "{message \"" << report.message << "\", original message \"" << report.original_message
      << "\", trace";
  for (const auto &entry : report.trace)
    out << " \"" << entry << '"';
  return out << '}';
}

std::vector<report_in_output> find_reports(const std::string &output) {
  std::vector<report_in_output> reports;
  // The search resumes just after the banner's first byte, not after the report, so banner words
  // quoted inside a report are held to the same form.
  for (auto banner = output.find(BANNER_WORDS); banner != std::string::npos;
       banner = output.find(BANNER_WORDS, banner + 1)) {
    // Steps back over the 11 bytes that precede the banner words. If there are fewer, reading
    // starts at 0 and the first expect throws.
    const auto begin = banner < BEFORE_BANNER.size() ? 0 : banner - BEFORE_BANNER.size();
    report_reader reader(output, begin);
    exception_report report;
    reader.expect(BEFORE_BANNER + BANNER_WORDS + AFTER_BANNER);
    reader.expect_timestamp();
    reader.expect(BEFORE_MESSAGE);
    report.message = reader.text();
    // The original message is optional, and the trace below may have no entries; the headings and
    // the closing line feed have to be there.
    if (reader.next_is(ORIGINAL_HEADING)) {
      reader.expect(ORIGINAL_HEADING);
      report.original_message = reader.text();
    }
    reader.expect(TRACE_HEADING);
    while (reader.next_is(BEFORE_ENTRY)) {
      reader.expect(BEFORE_ENTRY);
      report.trace.push_back(reader.text());
    }
    reader.expect("\n");
    reports.push_back({std::move(report), begin, reader.at()});
  }
  return reports;
}

std::vector<exception_report> reports_in(const std::string &output) {
  std::vector<exception_report> reports;
  for (auto &found : find_reports(output))
    reports.push_back(std::move(found.report));
  return reports;
}

// The JSON library's error for text that fails at its first byte: '<' gives a message ending in
// last read: '<'. The line feed and the two spaces after it are part of the result.
std::string not_json_message(char first_byte) {
  return "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing \n  value - invalid literal; last read: '" +
         std::string(1, first_byte) + "'";
}

} // namespace zolvan::testing
