// End to end: servers that would hold a run for ever or fill its memory. An
// update's second page trickles, never ends or is too large; a venue host
// never accepts the connection. Each transfer is stopped, reported as the
// venue's failure with its own line before the report, the update is rolled
// back, the run goes on with the next API, and the store is as it was. A run
// stopped by the service's SIGTERM in such a transfer is rolled back too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_output.hpp"
#include "support/expected_rows.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"
#include "support/venue_answers.hpp"

namespace zolvan::testing {
namespace {
namespace TEST_FILE_ID {

using namespace std::chrono_literals;

const std::string FETCH = "zolvan::fetcher::binance::fetch_fundings()";
const std::string NO_SYMBOLS =
    "Binance API endpoint returned invalid response: missing or invalid 'symbols' field";
const std::string TOO_LARGE = "Answer larger than 64 MiB: transfer stopped\n";

// BTCUSD_PERP's update takes two pages: the latest 1000 rows, then the 500
// down to the two stored.
constexpr std::size_t ROWS = 1500;

/// The store of an earlier run, and the mock an update of it meets:
/// BTCUSD_PERP on COIN-M, and USD-M listing only a contract the filter
/// does not take, so that a run that goes on stores nothing there either.
struct update_setup {
  temp_dir work;
  fs::path db = work.path() / "fundings.db";
  std::int64_t first = first_of_latest(ROWS);
  std::vector<stored_funding> before = store_earlier_rows(db, "BTCUSD_PERP", first);

  json config(std::vector<json> faults = {}) const {
    return mock_config({perpetual("BTCUSD_PERP", first, ROWS)}, {perpetual("ETHUSDT", first, 3)},
                       faults);
  }
};

/// The second page of BTCUSD_PERP answered as `rule` says.
json second_page(json rule) {
  rule.update({{"symbol", "BTCUSD_PERP"}, {"page", 2}});
  return rule;
}

/// What a run printed between the report at `report_begin` and the log line
/// before it.
std::string line_before(const std::string &out, std::size_t report_begin) {
  const auto log_end = out.rfind("\x1b[0m\n", report_begin);
  if (log_end == std::string::npos) return out.substr(0, report_begin);
  const auto from = log_end + 5;
  return out.substr(from, report_begin - from);
}

struct hostile_transfer {
  const char *name;
  json rule;                // the mock's answer to the update's second page
  std::string line_pattern; // the line printed right before the report
};

void PrintTo(const hostile_transfer &c, std::ostream *out) {
  *out << c.name;
}

class HostileTransfer : public ::testing::TestWithParam<hostile_transfer> {};

TEST_P(HostileTransfer, IsStoppedReportedAndRolledBack) {
  const auto &c = GetParam();
  const update_setup setup;
  const mock_exchange mock(setup.config({second_page(c.rule)}));

  const auto started = std::chrono::steady_clock::now();
  const auto run = mock.run_dozozur(fetch_args(setup.db, {"btc"}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 1) << run.out << run.err;

  const auto reports = find_reports(run.out);
  ASSERT_EQ(reports.size(), 1u) << run.out;
  EXPECT_EQ(reports[0].report, (exception_report{NO_FUNDINGS, "{}", {FETCH, FETCH}}));
  const auto line = line_before(run.out, reports[0].begin);
  EXPECT_TRUE(std::regex_match(line, std::regex(c.line_pattern))) << line;

  EXPECT_EQ(integrity_check(setup.db), "ok");
  EXPECT_EQ(stored_fundings(setup.db), setup.before);
  // Both pages asked once, then USD-M's list.
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 4u) << run.out;
  EXPECT_EQ(requests[2].query().at("symbol"), "BTCUSD_PERP");
  EXPECT_EQ(requests[3].target, exchange_info_target("fapi"));
  // No transfer outlives the total time-out by much.
  EXPECT_LT(took, 150s);
}

const hostile_transfer HOSTILE_TRANSFERS[] = {
    // Two bytes a second pass the low-speed rule: only the total time-out,
    // two minutes, ends the transfer (a trial started first, see
    // tests/CMakeLists.txt).
    {"Trickle",
     {{"kind", "trickle"}, {"bytesPerSecond", 2}},
     "Operation timed out after 120[0-9]{3} milliseconds with 2[0-4][0-9] out of [0-9]+ bytes "
     "received\n"},
    // Chunked, no end: stopped as it passes the limit.
    {"EndlessBody", {{"kind", "endless_body"}}, TOO_LARGE},
    // 65 MiB announced: refused before the body.
    {"LargeBody", {{"kind", "large_body"}, {"bytes", 65 << 20}}, TOO_LARGE},
};

INSTANTIATE_TEST_SUITE_P(Answers, HostileTransfer, ::testing::ValuesIn(HOSTILE_TRANSFERS),
                         [](const auto &info) { return std::string(info.param.name); });

/// A socket on 127.0.0.1 that listens and never accepts, its queue full: the
/// kernel drops every further connection's first packet, so a connection to
/// it is never made.
class full_listener {
public:
  full_listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      throw std::runtime_error("listen failed");
    port_ = ntohs(address.sin_port);
    // A queue of length 0 holds one connection.
    if (connect(queued_, reinterpret_cast<sockaddr *>(&address), length) != 0)
      throw std::runtime_error("connect failed");
  }
  ~full_listener() {
    close(queued_);
    close(listener_);
  }
  full_listener(const full_listener &) = delete;
  full_listener &operator=(const full_listener &) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

private:
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int queued_ = socket(AF_INET, SOCK_STREAM, 0);
  int port_ = 0;
};

// libcurl would wait five minutes for the connection; the tool gives up after
// 30 seconds, reports COIN-M's list, and goes on with USD-M.
TEST(HostileTransfer, ConnectionNeverMadeEndsAfterThirtySeconds) {
  const update_setup setup;
  const mock_exchange mock(setup.config());
  const full_listener never_accepts;

  const auto started = std::chrono::steady_clock::now();
  const auto run = mock_exchange::run_dozozur_with_hosts(
      mock.host(), {{"--EG-binance-inverse-api", never_accepts.host()}},
      fetch_args(setup.db, {"btc"}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 1) << run.out << run.err;

  const auto reports = find_reports(run.out);
  ASSERT_EQ(reports.size(), 1u) << run.out;
  EXPECT_EQ(reports[0].report,
            (exception_report{NO_SYMBOLS, "{}", {FETCH + "::json_parse", FETCH}}));
  const auto line = line_before(run.out, reports[0].begin);
  EXPECT_TRUE(std::regex_match(line, std::regex("Failed to connect to 127\\.0\\.0\\.1 port " +
                                                std::to_string(never_accepts.port()) +
                                                " after 300[0-9]{2} ms: Timeout was reached\n")))
      << line;
  EXPECT_LT(took, 60s);
  EXPECT_EQ(stored_fundings(setup.db), setup.before);
  EXPECT_EQ(targets(mock.requests()), std::vector<std::string>{exchange_info_target("fapi")});
}

// systemd ends a run past the service's TimeoutStartSec= with SIGTERM, which
// the tool leaves to its default: it ends at once, as a kill does, and the
// update's open transaction, its first page, is rolled back.
TEST(HostileTransfer, RunStoppedBySigtermInATrickleIsRolledBack) {
  const update_setup setup;
  const mock_exchange mock(setup.config({second_page({{"kind", "trickle"}})}));

  child_process run(mock.dozozur_command(fetch_args(setup.db, {"btc"})));
  // The list, the first page, the second; then a few bytes of it.
  ASSERT_TRUE(mock.await_requests(3, 30s));
  std::this_thread::sleep_for(2s);
  run.send_signal(SIGTERM);
  const auto ended = run.wait();
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.out;
  EXPECT_EQ(integrity_check(setup.db), "ok");
  EXPECT_EQ(stored_fundings(setup.db), setup.before);
}

} // namespace TEST_FILE_ID
} // namespace
} // namespace zolvan::testing
