// Held output: parties writing at once on their own threads come out as if
// they had run one after another, each party's lines together, in order; a
// later party's lines wait for the earlier ones, and then go out as they come.

#include "console/held_output.hpp"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/exception_report.hpp"
#include "support/console_output.hpp"

namespace zolvan::console {
namespace {
namespace TEST_FILE_ID {

using testing::log_messages;
using testing::reports_in;

/// std::cout into a string for the owner's lifetime, readable while other
/// threads write to it.
class cout_capture {
public:
  cout_capture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~cout_capture() { std::cout.rdbuf(previous_); }
  cout_capture(const cout_capture &) = delete;
  cout_capture &operator=(const cout_capture &) = delete;

  /// The log messages printed so far.
  std::vector<std::string> messages() const {
    const std::lock_guard lock(stdout_mtx);
    return log_messages(captured_.str());
  }
  std::string text() const {
    const std::lock_guard lock(stdout_mtx);
    return captured_.str();
  }

private:
  std::ostringstream captured_;
  std::streambuf *previous_;
};

using lines = std::vector<std::string>;

TEST(OutputTurns, HoldsALaterPartyUntilThoseBeforeHaveEndedThenGoesLive) {
  const cout_capture out;
  std::promise<void> b_wrote, b_go_on, b_wrote_again, b_end, c_ended;
  std::jthread b, c;
  {
    output_turns turns(3);
    b = std::jthread([&] {
      const output_turns::turn turn(turns, 1);
      log("b1");
      b_wrote.set_value();
      b_go_on.get_future().wait();
      log("b2");
      b_wrote_again.set_value();
      b_end.get_future().wait();
    });
    c = std::jthread([&] {
      {
        const output_turns::turn turn(turns, 2);
        log("c1");
      }
      c_ended.set_value();
    });
    b_wrote.get_future().wait();
    c_ended.get_future().wait();
    // The first party has neither written nor ended: nothing may show.
    EXPECT_EQ(out.text(), "");

    std::jthread a([&] {
      const output_turns::turn turn(turns, 0);
      log("a1");
      EXPECT_EQ(out.messages(), lines{"a1"}) << "the first party prints as it goes";
    });
    a.join();
    // Its end releases the second party's lines, not the third's, which
    // waits for the second to end although it ended first.
    EXPECT_EQ(out.messages(), (lines{"a1", "b1"}));
    b_go_on.set_value();
    b_wrote_again.get_future().wait();
    EXPECT_EQ(out.messages(), (lines{"a1", "b1", "b2"})) << "the second party is live";
    b_end.set_value();
    b.join();
    EXPECT_EQ(out.messages(), (lines{"a1", "b1", "b2", "c1"}));
    c.join();
  }
  EXPECT_EQ(out.messages(), (lines{"a1", "b1", "b2", "c1"})) << "nothing printed twice";
}

TEST(OutputTurns, PrintsAtTheEndWhatAPartyThatNeverStartedHeldBack) {
  const cout_capture out;
  {
    output_turns turns(2);
    std::jthread([&] {
      const output_turns::turn turn(turns, 1);
      log("second");
    }).join();
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(out.messages(), lines{"second"});
}

// Every party writes at once, lines and reports; each one's output stays
// whole and in its place, whatever the threads' timing (and ThreadSanitizer
// sees every write to the shared stream).
TEST(OutputTurns, PartiesWritingAtOnceComeOutOneAfterAnother) {
  constexpr std::size_t PARTIES = 4;
  constexpr int LINES = 40;
  const cout_capture out;
  {
    output_turns turns(PARTIES);
    std::vector<std::jthread> writers;
    for (std::size_t party = 0; party < PARTIES; ++party)
      writers.emplace_back([&turns, party] {
        const output_turns::turn turn(turns, party);
        for (int line = 0; line < LINES; ++line) {
          log(std::to_string(party) + " " + std::to_string(line));
          if (line == LINES / 2)
            exception(zolvan::exception("failed " + std::to_string(party), "where"), "");
        }
      });
  }
  lines expected;
  for (std::size_t party = 0; party < PARTIES; ++party)
    for (int line = 0; line < LINES; ++line)
      expected.push_back(std::to_string(party) + " " + std::to_string(line));
  EXPECT_EQ(out.messages(), expected);
  const auto reports = reports_in(out.text());
  ASSERT_EQ(reports.size(), PARTIES);
  for (std::size_t party = 0; party < PARTIES; ++party)
    EXPECT_EQ(reports[party].message, "failed " + std::to_string(party));
  // Each report sits between its party's middle lines.
  const auto text = out.text();
  for (std::size_t party = 0; party < PARTIES; ++party) {
    const auto report = text.find("failed " + std::to_string(party));
    const auto p = std::to_string(party);
    EXPECT_LT(text.find("\x1b[97m" + p + " " + std::to_string(LINES / 2) + "\x1b"), report);
    EXPECT_GT(text.find("\x1b[97m" + p + " " + std::to_string(LINES / 2 + 1) + "\x1b"), report);
  }
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::console
