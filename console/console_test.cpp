// Console output byte for byte: styles, the wrapping printer, log lines and
// the exception report, captured from std::cout in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"

namespace {
namespace TEST_FILE_ID {

namespace console = zolvan::console;
using zolvan::testing::captured_stdout;
using zolvan::testing::mask_timestamps;

const std::string R = "\x1b[0m";  // reset
const std::string W = "\x1b[97m"; // bright white

/// Sets the process's time zone for its lifetime.
class time_zone {
public:
  explicit time_zone(const char *tz) {
    if (const char *current = std::getenv("TZ")) previous_ = current;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~time_zone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  time_zone(const time_zone &) = delete;
  time_zone &operator=(const time_zone &) = delete;

private:
  std::optional<std::string> previous_;
};

TEST(Style, JoinsCodesIntoOneSequence) {
  const std::vector<std::pair<console::styles_t, std::string>> cases = {
      {{}, "\x1b[0m"},
      {{console::FG_BRIGHT_WHITE}, "\x1b[97m"},
      {{console::BG_RED, console::FG_BRIGHT_WHITE}, "\x1b[41;97m"},
      {{"1", "4", "38;5;208"}, "\x1b[1;4;38;5;208m"}, // any text is written verbatim
  };
  for (const auto &[codes, expected] : cases)
    EXPECT_EQ(captured_stdout([&] { console::style(codes); }), expected);
}

TEST(Style, ColourCodes) {
  const std::vector<std::pair<std::string, std::string>> palette = {
      {console::FG_BLACK, "30"},         {console::FG_RED, "31"},
      {console::FG_GREEN, "32"},         {console::FG_YELLOW, "33"},
      {console::FG_BLUE, "34"},          {console::FG_MAGENTA, "35"},
      {console::FG_CYAN, "36"},          {console::FG_WHITE, "37"},
      {console::FG_BRIGHT_BLACK, "90"},  {console::FG_BRIGHT_RED, "91"},
      {console::FG_BRIGHT_GREEN, "92"},  {console::FG_BRIGHT_YELLOW, "93"},
      {console::FG_BRIGHT_BLUE, "94"},   {console::FG_BRIGHT_MAGENTA, "95"},
      {console::FG_BRIGHT_CYAN, "96"},   {console::FG_BRIGHT_WHITE, "97"},
      {console::BG_BLACK, "40"},         {console::BG_RED, "41"},
      {console::BG_GREEN, "42"},         {console::BG_YELLOW, "43"},
      {console::BG_BLUE, "44"},          {console::BG_MAGENTA, "45"},
      {console::BG_CYAN, "46"},          {console::BG_WHITE, "47"},
      {console::BG_BRIGHT_BLACK, "100"}, {console::BG_BRIGHT_RED, "101"},
      {console::BG_BRIGHT_GREEN, "102"}, {console::BG_BRIGHT_YELLOW, "103"},
      {console::BG_BRIGHT_BLUE, "104"},  {console::BG_BRIGHT_MAGENTA, "105"},
      {console::BG_BRIGHT_CYAN, "106"},  {console::BG_BRIGHT_WHITE, "107"},
  };
  for (const auto &[code, expected] : palette)
    EXPECT_EQ(code, expected);
}

struct print_case {
  const char *what;
  std::string text;
  std::uint8_t indent;
  std::uint8_t width;
  console::styles_t styles;
  bool skip_first_indent;
  bool wrap;
  std::string expected;
};

const std::vector<print_case> PRINT_CASES = {
    {"empty text", "", 2, 10, {"97"}, false, true, "  " + W + R},
    {"empty text without first margin", "", 2, 10, {"97"}, true, true, W + R},
    {"empty style list", "ab", 1, 10, {}, false, true, " " + R + "ab" + R},
    // The style stays on across a wrap: the line feed and margin are inside it.
    {"wrap at width",
     "abcd efgh ij",
     2,
     10,
     {"97"},
     false,
     true,
     "  " + W + "abcd efgh \n  ij" + R},
    {"last word ends exactly at width",
     "abcd efghi",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "abcd efghi" + R},
    {"white space ending a word does not count",
     "abcd efghi jk",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "abcd efghi \n jk" + R},
    {"tab ending the last word",
     "abcd efghi\t",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "abcd efghi\t" + R},
    {"spaces only", "   ", 1, 10, {"97"}, false, true, " " + W + "   " + R},
    {"long first word stands alone",
     "abcdefghijkl",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "\n abcdefghijkl" + R},
    {"long word in the middle",
     "ab abcdefghijkl cd",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "ab \n abcdefghijkl \n cd" + R},
    {"later lines keep the margin", "abcd efgh", 2, 4, {"97"}, true, true, W + "abcd \n  efgh" + R},
    // At a carriage return the style is reset before the line feed.
    {"carriage return",
     "ab\rcd",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "ab" + R + "\n " + W + "cd" + R},
    {"trailing carriage return", "ab\r", 1, 10, {"97"}, false, true, " " + W + "ab" + R},
    {"double carriage return",
     "ab\r\rcd",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "ab" + R + "\n " + W + R + "\n " + W + "cd" + R},
    {"leading carriage return",
     "\rab",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + R + "\n " + W + "ab" + R},
    {"carriage return restarts the count",
     "abcd efgh\rijkl mnop",
     1,
     10,
     {"97"},
     false,
     true,
     " " + W + "abcd efgh" + R + "\n " + W + "ijkl mnop" + R},
    {"line feed keeps the count",
     "ab cd\nef gh",
     1,
     8,
     {"97"},
     false,
     true,
     " " + W + "ab cd\nef \n gh" + R},
    {"no wrap cuts at width", "abcdefgh", 1, 5, {"97"}, false, false, " " + W + "abcde" + R},
    {"no wrap shorter text", "abc", 1, 5, {"97"}, false, false, " " + W + "abc" + R},
    // Widths count bytes: "ä" and "ö" are two each.
    {"UTF-8 counts bytes",
     "ab \xc3\xa4\xc3\xb6",
     1,
     5,
     {"97"},
     false,
     true,
     " " + W + "ab \n \xc3\xa4\xc3\xb6" + R},
    {"UTF-8 cut at a byte",
     "\xc3\xa4\xc3\xb6\xc3\xbc",
     0,
     5,
     {"97"},
     false,
     false,
     W + "\xc3\xa4\xc3\xb6\xc3" + R},
};

TEST(BoundedPrint, WrapsAndBreaksByteForByte) {
  for (const auto &c : PRINT_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(captured_stdout([&] {
                console::bounded_print(c.text, c.indent, c.width, c.styles, c.skip_first_indent,
                                       c.wrap);
              }),
              c.expected);
  }
}

TEST(Println, PrintsUnstyledAtWidth96) {
  const std::string a96(96, 'a');
  const std::string a97(97, 'a');
  EXPECT_EQ(captured_stdout([] { console::println("ab", 2); }), "  " + R + "ab" + R + "\n");
  EXPECT_EQ(captured_stdout([&] { console::println(a96 + " b", 1); }),
            " " + R + a96 + " \n b" + R + "\n");
  EXPECT_EQ(captured_stdout([&] { console::println(a97, 1); }), " " + R + "\n " + a97 + R + "\n");
}

TEST(Log, WritesOneTimestampedLine) {
  const std::string a96(96, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Using database: ./dozozur.db", "Using database: ./dozozur.db"},
      {"trailing space ", "trailing space "},
      {"   ", "   "},
      // Symbols and paths come from outside.
      {"Using database: \x1b[2J\x07.db", "Using database: \\x1b[2J\\x07.db"},
      // The timestamp before the message does not count towards the width.
      {a96 + " b", a96 + " \n b"},
  };
  for (const auto &[message, written] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(mask_timestamps(captured_stdout([&] { console::log(message); })),
              R + "TS" + R + " " + W + written + R + "\n");
  }
}

/// A console timestamp of `seconds` shifted to UTC, without its milliseconds.
std::string timestamp_text(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%d.%m.%y %T", &utc));
}

TEST(Log, TimestampFollowsTheLocalZone) {
  const std::vector<std::pair<const char *, std::time_t>> zones = {
      {"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-03>3", -10800}};
  const std::regex line("\x1b\\[0m(\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.\\d{3}"
                        "\x1b\\[0m \x1b\\[97mtick\x1b\\[0m\n");
  for (const auto &[tz, offset] : zones) {
    SCOPED_TRACE(tz);
    const time_zone zone(tz);
    const std::time_t before = zolvan::testing::now_ms() / 1000;
    const auto output = captured_stdout([] { console::log("tick"); });
    const std::time_t after = zolvan::testing::now_ms() / 1000;

    std::smatch match;
    ASSERT_TRUE(std::regex_match(output, match, line)) << output;
    std::vector<std::string> possible;
    for (auto second = before; second <= after; ++second)
      possible.push_back(timestamp_text(second + offset));
    EXPECT_NE(std::find(possible.begin(), possible.end(), match[1].str()), possible.end())
        << match[1].str();
  }
}

struct report_case {
  const char *what;
  zolvan::exception error;
  std::string context;
  std::string expected; // timestamp masked
};

zolvan::exception with_trace(zolvan::exception error, const std::vector<std::string> &more) {
  for (const auto &entry : more)
    error.trace.push_back(entry);
  return error;
}

const std::string BANNER = "\n \x1b[41;97m UNHANDLED EXCEPTION \x1b[0m";
const std::string STACKTRACE = "\n \x1b[0mSTACKTRACE:\x1b[0m\n";

const std::vector<report_case> REPORT_CASES = {
    {"message and trace",
     with_trace({"Something failed", "zolvan::a()"}, {"zolvan::b()", "zolvan::a()"}), "",
     BANNER + " on TS:\n  " + W + "Something failed" + R + "\n" + STACKTRACE + "  " + R +
         "zolvan::a()" + R + "\n  " + R + "zolvan::b()" + R + "\n  " + R + "zolvan::a()" + R +
         "\n\n"},
    {"original message and context",
     {"Something failed", "raw answer", "zolvan::a()"},
     "ctx",
     BANNER + " in ctx on TS:\n  " + W + "Something failed" + R + "\n\n " + R +
         "ORIGINAL MESSAGE:" + R + "\n  " + R + "raw answer" + R + "\n" + STACKTRACE + "  " + R +
         "zolvan::a()" + R + "\n\n"},
    {"empty trace",
     {"Something failed", ""},
     "",
     BANNER + " on TS:\n  " + W + "Something failed" + R + "\n" + STACKTRACE + "\n"},
    // Continuation lines keep the two-space margin and, for the message, the colour.
    {"long texts wrap",
     {std::string(90, 'm') + " tail end", std::string(95, 'o') + " more", ""},
     "",
     BANNER + " on TS:\n  " + W + std::string(90, 'm') + " tail \n  end" + R + "\n\n " + R +
         "ORIGINAL MESSAGE:" + R + "\n  " + R + std::string(95, 'o') + " \n  more" + R + "\n" +
         STACKTRACE + "\n"},
    // What a venue sent: escape sequences and bells as text, line layout kept.
    {"control characters escaped",
     {"\x1b[2JGone\x07",
      "\x1b]0;x\x07"
      "body\r\nnext\tend",
      ""},
     "",
     BANNER + " on TS:\n  " + W + "\\x1b[2JGone\\x07" + R + "\n\n " + R + "ORIGINAL MESSAGE:" + R +
         "\n  " + R + "\\x1b]0;x\\x07body" + R + "\n  " + R + "\nnext\tend" + R + "\n" +
         STACKTRACE + "\n"},
    // Cut right after its first 65,536 bytes; the marker wraps as words do.
    {"long original message cut",
     {"Bad answer", std::string(65'536, 'o') + "tail", ""},
     "",
     BANNER + " on TS:\n  " + W + "Bad answer" + R + "\n\n " + R + "ORIGINAL MESSAGE:" + R +
         "\n  " + R + "\n  " + std::string(65'536, 'o') + "[... \n  4 more bytes]" + R + "\n" +
         STACKTRACE + "\n"},
};

TEST(ExceptionReport, FramesMessageOriginalAndTrace) {
  for (const auto &c : REPORT_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mask_timestamps(captured_stdout([&] { console::exception(c.error, c.context); })),
              c.expected);
  }
}

TEST(ExceptionReport, WithoutStylesHoldsNoEscapeByte) {
  console::write_styles(false);
  const auto output = captured_stdout([] {
    console::exception({"\x1b[31mred", "\x07\x1b[?1049h", "zolvan::a()"}, "");
  });
  console::write_styles(true);
  EXPECT_EQ(mask_timestamps(output), "\n  UNHANDLED EXCEPTION  on TS:\n  \\x1b[31mred\n\n "
                                     "ORIGINAL MESSAGE:\n  \\x07\\x1b[?1049h\n\n STACKTRACE:\n "
                                     " zolvan::a()\n\n");
}

TEST(Exception, ConstructorsFillMessageTraceAndOriginal) {
  const zolvan::exception without_where("message", "");
  EXPECT_STREQ(without_where.what(), "message");
  EXPECT_TRUE(without_where.trace.empty());
  EXPECT_TRUE(without_where.original_message.empty());

  const zolvan::exception with_original("message", "original", "zolvan::here()");
  EXPECT_STREQ(with_original.what(), "message");
  EXPECT_EQ(with_original.trace, std::vector<std::string>{"zolvan::here()"});
  EXPECT_EQ(with_original.original_message, "original");
}

} // namespace TEST_FILE_ID
} // namespace
