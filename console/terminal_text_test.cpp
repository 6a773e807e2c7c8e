// Outside text on its way to the terminal: control characters escaped, a
// reported text cut at 64 KiB of its own bytes.

#include "console/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvan::console {
namespace {
namespace TEST_FILE_ID {

using namespace std::string_literals;

const std::string KIB_64(65'536, 'x');

struct text_case {
  const char *what;
  std::string text;
  std::string reported;
};

const text_case TEXTS[] = {
    {"plain text as it is", "Service Unavailable", "Service Unavailable"},
    {"line layout stays", "a\tb\r\nc", "a\tb\r\nc"},
    {"escape sequences and bells", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
    {"NUL, the rest of C0 and DEL", "\0\x01\x08\x0b\x0c\x1f\x7f"s,
     "\\x00\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
    {"UTF-8 and other high bytes stay", "\xc3\xa4\x80\xff", "\xc3\xa4\x80\xff"},
    {"64 KiB exactly is whole", KIB_64, KIB_64},
    {"one byte more is cut", KIB_64 + "y", KIB_64 + "[... 1 more bytes]"},
    // The cut counts the venue's bytes: the escape after it is not counted,
    // nor is the ESC cut away.
    {"escaped after the cut", KIB_64.substr(1) + "\x1b" + "\x1b\x07",
     KIB_64.substr(1) + "\\x1b[... 2 more bytes]"},
};

TEST(TerminalText, ReportedTextEscapedAndCut) {
  for (const auto &c : TEXTS) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reported_text(c.text), c.reported);
  }
}

TEST(TerminalText, SymbolsEscapeLineLayoutToo) {
  EXPECT_EQ(escaped_control_characters("a\tb\r\n\x1b\x7f;\xc3\xa4"),
            "a\\x09b\\x0d\\x0a\\x1b\\x7f;\xc3\xa4");
  // A log line, unlike a report, is never cut.
  EXPECT_EQ(terminal_safe(KIB_64 + "\x1b\n"), KIB_64 + "\\x1b\n");
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::console
