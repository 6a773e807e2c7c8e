#include "support/console_output.hpp"

#include <regex>
#include <string_view>

namespace zolvan::testing {

namespace {

constexpr std::size_t WIDTH = 96;
constexpr const char *BANNER = "\n \x1b[41;97m UNHANDLED EXCEPTION \x1b[0m on ";

/// Words keep their trailing space; a word that would pass the width starts a
/// new line behind a two-space margin.
std::string wrapped(std::string_view text) {
  std::string result;
  std::size_t column = 0;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const auto word = space == std::string_view::npos ? text : text.substr(0, space + 1);
    text.remove_prefix(word.size());
    const auto visible = word.size() - (word.back() == ' ' ? 1 : 0);
    if (column + visible > WIDTH) {
      result += "\n  ";
      column = 0;
    }
    result += word;
    column += word.size();
  }
  return result;
}

} // namespace

std::string expected_report(const std::string &message, const std::string &original_message,
                            const std::vector<std::string> &trace) {
  std::string report = std::string(BANNER) + "<timestamp>:\n";
  report += "  \x1b[97m" + wrapped(message) + "\x1b[0m\n";
  if (!original_message.empty()) {
    report += "\n \x1b[0mORIGINAL MESSAGE:\x1b[0m\n";
    report += "  \x1b[0m" + wrapped(original_message) + "\x1b[0m\n";
  }
  report += "\n \x1b[0mSTACKTRACE:\x1b[0m\n";
  for (const auto &entry : trace)
    report += "  \x1b[0m" + wrapped(entry) + "\x1b[0m\n";
  return report + "\n";
}

std::string mask_report_timestamps(const std::string &out) {
  static const std::regex timestamp("( UNHANDLED EXCEPTION \x1b\\[0m on )\\d\\d\\.\\d\\d\\.\\d\\d "
                                    "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}:");
  return std::regex_replace(out, timestamp, "$1<timestamp>:");
}

std::size_t report_count(const std::string &out) {
  std::size_t count = 0;
  for (auto at = out.find(BANNER); at != std::string::npos; at = out.find(BANNER, at + 1))
    ++count;
  return count;
}

std::vector<std::string> log_messages(const std::string &out) {
  static const std::regex line("\x1b\\[0m\\d\\d\\.\\d\\d\\.\\d\\d "
                               "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\x1b\\[0m \x1b\\[97m(.*)\x1b\\[0m");
  std::vector<std::string> messages;
  std::size_t begin = 0;
  while (begin < out.size()) {
    auto end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    std::smatch match;
    const std::string text = out.substr(begin, end - begin);
    if (std::regex_match(text, match, line)) messages.push_back(match[1]);
    begin = end + 1;
  }
  return messages;
}

::testing::AssertionResult holds_only_report(const std::string &out, const std::string &report) {
  if (report_count(out) != 1)
    return ::testing::AssertionFailure() << report_count(out) << " reports in:\n" << out;
  if (mask_report_timestamps(out).find(report) == std::string::npos)
    return ::testing::AssertionFailure() << "expected:\n" << report << "\nin:\n" << out;
  return ::testing::AssertionSuccess();
}

} // namespace zolvan::testing
