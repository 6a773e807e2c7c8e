// Progress on a terminal: the real tool under a pseudo-terminal against the
// mock exchange, read back with the kit's screen model; the fitting of the
// line to the terminal's width; and the screen model itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "console/status_line.hpp"
#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

constexpr std::int64_t INTERVAL = FUNDING_INTERVAL_MS;
const std::string ERASE_TO_LINE_END = "\x1b[K";

/// Two symbols on each API, each first with a page of its own (a second's
/// pause after it), each second one failing after a second's wait, which
/// gives the progress line the time to be drawn before the failure is
/// printed: COIN-M's with an error answer, reported; USD-M's cut short, so
/// that the HTTP client prints its line before the report.
struct two_apis_failing {
  std::int64_t base = latest_funding_boundary();
  mock_exchange mock{mock_config({perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 4, {5}),
                                  perpetual("ETHUSD_PERP", base - 3 * INTERVAL, 4, {5})},
                                 {perpetual("BTCUSDT", base - 2 * INTERVAL, 3, {5}),
                                  perpetual("ETHUSDT", base - 2 * INTERVAL, 3, {5})},
                                 {{{"kind", "not_array"},
                                   {"endpoint", "fundingRate"},
                                   {"symbol", "ETHUSD_PERP"},
                                   {"seconds", 1}},
                                  {{"kind", "cut_body"},
                                   {"endpoint", "fundingRate"},
                                   {"symbol", "ETHUSDT"},
                                   {"seconds", 1}}})};
  temp_dir work;

  /// A backfill with both bounds: every run pages, stores and logs the same.
  process_result run(const optional_terminal &terminal = std::nullopt) const {
    return mock.run_dozozur(
        fetch_args(work.path() / "fundings.db", {"btc", "eth"},
                   {.start_ms = base - 10 * INTERVAL, .end_ms = base + INTERVAL}),
        {}, terminal);
  }
};

/// The texts drawn in place on a terminal that only the progress line writes
/// to, in order: each is a carriage return, the text and an erase to the
/// line's end; an erase alone gives an empty text.
std::vector<std::string> drawn_texts(const std::string &terminal) {
  std::vector<std::string> texts;
  std::istringstream frames(terminal);
  std::string frame;
  std::getline(frames, frame, '\r');
  EXPECT_EQ(frame, "") << "bytes before the first carriage return";
  while (std::getline(frames, frame, '\r')) {
    const bool erased = frame.size() >= ERASE_TO_LINE_END.size() &&
                        frame.compare(frame.size() - ERASE_TO_LINE_END.size(),
                                      ERASE_TO_LINE_END.size(), ERASE_TO_LINE_END) == 0;
    EXPECT_TRUE(erased) << ::testing::PrintToString(frame);
    if (erased) texts.push_back(frame.substr(0, frame.size() - ERASE_TO_LINE_END.size()));
  }
  return texts;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  if (text.empty() || text.back() == '\n') lines.emplace_back(); // the cursor's line
  return lines;
}

/// Whether `texts` hold, in this order, a text beginning with each of
/// `prefixes`.
::testing::AssertionResult drawn_in_order(const std::vector<std::string> &texts,
                                          const std::vector<std::string> &prefixes) {
  auto text = texts.begin();
  for (const auto &prefix : prefixes) {
    text = std::find_if(text, texts.end(),
                        [&](const std::string &t) { return t.starts_with(prefix); });
    if (text == texts.end())
      return ::testing::AssertionFailure() << "not drawn after what came before: " << prefix
                                           << "\nin " << ::testing::PrintToString(texts);
  }
  return ::testing::AssertionSuccess();
}

// Standard error a terminal, standard output a file: progress is drawn with
// the counts of the run (pages and rows of both APIs, symbols within each),
// in its form, and erased at the end; standard output is the bytes of a run
// without a terminal, and without one nothing is drawn.
TEST(TerminalProgress, DrawnOnStandardErrorWhileStandardOutputStaysTheSame) {
  const two_apis_failing fixture;
  const auto plain = fixture.run();
  const auto drawn = fixture.run(pseudo_terminal{.columns = 200});
  ASSERT_EQ(plain.status, 1) << plain.err;
  ASSERT_EQ(drawn.status, 1) << drawn.err;

  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(reports_in(plain.out).size(), 2U) << plain.out;
  EXPECT_EQ(mask_timestamps(drawn.out), mask_timestamps(plain.out));

  const auto texts = drawn_texts(drawn.terminal);
  static const std::regex form(
      R"(binance (COIN-M|USD-M) symbol \d of 2 [A-Z_]+: \d pages?, \d rows? )"
      R"(stored, \d+:\d\d elapsed, (about \d+:\d\d left|estimating time left))");
  for (const auto &text : texts)
    EXPECT_TRUE(text.empty() || std::regex_match(text, form)) << text;
  EXPECT_TRUE(
      drawn_in_order(texts, {"binance COIN-M symbol 1 of 2 BTCUSD_PERP: 1 page, 4 rows stored, ",
                             "binance COIN-M symbol 2 of 2 ETHUSD_PERP: 1 page, 4 rows stored, ",
                             "binance USD-M symbol 1 of 2 BTCUSDT: 2 pages, 7 rows stored, ",
                             "binance USD-M symbol 2 of 2 ETHUSDT: 2 pages, 7 rows stored, "}));
  EXPECT_EQ(screen_lines(drawn.terminal, 200), std::vector<std::string>{""});
}

// Both streams on one terminal narrower than the log's lines: the progress
// line, drawn before each log line, before the HTTP client's failure line and
// before each report, is gone from the screen, which holds exactly the log of
// a run without a terminal (styles aside).
TEST(TerminalProgress, LeavesExactlyTheLogOnAStreamsSharedTerminal) {
  const two_apis_failing fixture;
  const auto plain = fixture.run();
  const auto shared = fixture.run(pseudo_terminal{.columns = 60, .with_output = true});
  ASSERT_EQ(plain.status, 1) << plain.err;
  ASSERT_EQ(shared.status, 1) << shared.err;

  // Drawn while each failing answer was awaited; cut to the width.
  EXPECT_NE(shared.terminal.find("\rbinance COIN-M symbol 2 of 2 ETHUSD_PERP: 1 page, 4 rows "
                                 "st\x1b[K"),
            std::string::npos);
  EXPECT_NE(shared.terminal.find("\rbinance USD-M symbol 2 of 2 ETHUSDT: 2 pages, 7 rows "
                                 "stored\x1b[K"),
            std::string::npos);

  auto screen = screen_lines(shared.terminal, 60);
  for (auto &line : screen)
    line = mask_timestamps(line);
  EXPECT_EQ(screen, lines_of(mask_timestamps(without_styles(plain.out))));
}

// Standard output through a pipe to tee, which writes it to the terminal that
// shows the progress line: the line is out of the way before each log line
// and drawn again only once tee has written it, so no log line is glued to
// it and the screen holds exactly the log.
TEST(TerminalProgress, StaysApartFromTheLogThatTeeWritesToTheTerminal) {
  const two_apis_failing fixture;
  const auto log = fixture.work.path() / "tee.log";
  std::vector<std::string> argv{"sh", "-c", "\"$@\" | tee \"$0\"", log.string()};
  const auto tool = fixture.mock.dozozur_command(
      fetch_args(fixture.work.path() / "fundings.db", {"btc", "eth"},
                 {.start_ms = fixture.base - 10 * INTERVAL, .end_ms = fixture.base + INTERVAL}));
  argv.insert(argv.end(), tool.begin(), tool.end());
  const auto teed = run_process(argv, {}, pseudo_terminal{.columns = 200, .with_output = true});
  // The same backfill again, without a terminal, gives the log to compare with.
  const auto plain = fixture.run();
  ASSERT_EQ(plain.status, 1) << plain.err;

  // The progress line was drawn, and each drawing started a clean line.
  const auto &bytes = teed.terminal;
  EXPECT_NE(bytes.find("\rbinance USD-M symbol 2 of 2 ETHUSDT: 2 pages, 7 rows stored"),
            std::string::npos);
  for (auto at = bytes.find("\rbinance "); at != std::string::npos;
       at = bytes.find("\rbinance ", at + 1))
    EXPECT_TRUE(at == 0 || bytes[at - 1] == '\n' || bytes.compare(at - 3, 3, "\x1b[K") == 0)
        << ::testing::PrintToString(bytes.substr(at < 80 ? 0 : at - 80, 160));

  auto screen = screen_lines(bytes, 200);
  for (auto &line : screen)
    line = mask_timestamps(line);
  EXPECT_EQ(screen, lines_of(mask_timestamps(without_styles(plain.out))));
  EXPECT_EQ(mask_timestamps(read_file(log)), mask_timestamps(plain.out));
}

// A terminal that tells no width is taken as 80 columns wide.
TEST(TerminalProgress, KeptWithinEightyColumnsWhereTheTerminalTellsNoWidth) {
  const auto base = latest_funding_boundary();
  const mock_exchange mock(
      mock_config({perpetual("BTCUSD_PERP", base - 3 * INTERVAL, 4, {5})}, {}));
  const temp_dir work;
  const auto run = mock.run_dozozur(
      fetch_args(work.path() / "fundings.db", {"btc"}, {.start_ms = base - 10 * INTERVAL}), {},
      pseudo_terminal{.columns = 0});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto texts = drawn_texts(run.terminal);
  for (const auto &text : texts)
    EXPECT_LE(text.size(), 79U) << text;
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string &text) {
    return text.size() == 79 &&
           text.starts_with("binance COIN-M symbol 1 of 1 BTCUSD_PERP: 1 page, 4 rows stored, ");
  })) << ::testing::PrintToString(texts);
}

TEST(StatusLine, FitsTextToTheColumns) {
  const struct {
    const char *what;
    std::string text;
    std::size_t columns;
    std::string fitted;
  } cases[] = {
      {"shorter", "abc", 10, "abc"},
      {"one short of the width", "abcdefghi", 10, "abcdefghi"},
      {"the last column stays free", "abcdefghij", 10, "abcdefghi"},
      {"cut before a character", "ab币安", 6, "ab币"},
      {"a character cut in two is left out", "ab币安", 5, "ab"},
      {"control bytes", "a\tb\x1b[31mc\rd\n\x7f", 80, "a?b?[31mc?d??"},
      {"one column", "abc", 1, ""},
      {"no columns", "abc", 0, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(console::fit_to_columns(c.text, c.columns), c.fitted) << c.what;
}

TEST(ScreenModel, ShowsWhatATerminalKeeps) {
  const struct {
    const char *what;
    std::string bytes;
    std::size_t columns;
    std::vector<std::string> lines;
  } cases[] = {
      {"over the row from its start", "abcdef\rxy", 10, {"xycdef"}},
      {"erased to the row's end", "abcdef\rxy\x1b[K", 10, {"xy"}},
      {"styles change no text", "\x1b[41;97mab\x1b[0mc\x1b[m", 10, {"abc"}},
      {"lines", "ab\r\ncd\r\n", 10, {"ab", "cd", ""}},
      {"a line feed keeps the column", "ab\ncd", 10, {"ab", "  cd"}},
      {"a wrapped line reads as one", "abcdefghij\r\n", 4, {"abcdefghij", ""}},
      {"a carriage return reaches the wrapped row's start only", "abcdef\r\x1b[K", 4, {"abcd"}},
      {"a line of the width wraps nothing", "abcd\r\nef", 4, {"abcd", "ef"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(screen_lines(c.bytes, c.columns), c.lines) << c.what;
  EXPECT_THROW(screen_lines("\x1b[2J", 10), std::runtime_error);
  EXPECT_THROW(screen_lines("a\tb", 10), std::runtime_error);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
