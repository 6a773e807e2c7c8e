#include "soak/soak.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "soak/simulated_exchange.hpp"
#include "soak/store_checks.hpp"
#include "support/console_output.hpp"
#include "support/mock_exchange.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing::soak {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Certificates are made valid from now on: the simulated days lie ahead,
// from the day after tomorrow.
std::int64_t first_simulated_midnight() {
  return (now_ms() / DAY_MS + 2) * DAY_MS;
}

/// The environment that starts the tool's clock at `ms` (libfaketime), in UTC.
std::map<std::string, std::string> clock_at(std::int64_t ms) {
  auto text = utc_text(ms); // YYYY-MM-DDTHH:MM:SSZ
  text[10] = ' ';
  text.pop_back();
  return {{"TZ", "UTC"},
          {"LD_PRELOAD", FAKETIME_LIBRARY},
          {"FAKETIME", "@" + text},
          // Waits and time-outs keep the real pace.
          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
}

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

/// What a run of the tool did, and which of its day's faults met it.
struct run_outcome {
  process_result result;
  bool killed = false;
  bool locked = false;
  std::vector<fault_kind> injected;
  std::vector<fault_kind> injected_answer_faults;
};

class soak_run {
public:
  soak_run(int days, std::uint64_t seed, std::ostream &progress)
      : days_(days), seed_(seed), progress_(progress), exchange_(first_simulated_midnight(), days),
        db_(dir_.path() / "dozozur.db") {}

  soak_figures run() {
    const auto plan = plan_days(days_, seed_);
    progress_ << fmt::format("Soak: {} days from {}, seed {}\n", days_,
                             utc_text(exchange_.run_ms(0)).substr(0, 10), seed_);
    for (int day = 0; day < days_; ++day) {
      const auto &today = plan[static_cast<std::size_t>(day)];
      if (!today.runs) {
        note_no_run(day, today);
        continue;
      }
      if (day == 0) {
        // The first backfill is run by hand until it ends without a failure:
        // a plain update never fetches what lies before the stored rows.
        bool clean = run_day(day, today, kind::backfill);
        while (!clean)
          clean = run_day(day, day_plan{}, kind::backfill);
      } else {
        run_day(day, today, kind::daily);
      }
    }
    // No fault meets it, so its checks hold it to success and completeness.
    run_day(days_, day_plan{}, kind::final);
    figures_.final_rows = stored_before_.size();
    return figures_;
  }

private:
  enum class kind { backfill, daily, final };

  void note_no_run(int day, const day_plan &today) {
    if (today.no_run == fault_kind::day_skipped)
      ++figures_.days_skipped;
    else
      ++figures_.days_in_outages;
    if (today.no_run) {
      ++figures_.injected[*today.no_run];
      progress_ << fmt::format("day {:>4} {}  {}", day, date(day), today.describe()) << std::endl;
    }
  }

  std::string date(int day) const { return utc_text(exchange_.run_ms(day)).substr(0, 10); }

  /// One run of the tool on `day` and the checks after it; whether it ended
  /// without being killed and without reporting a failure.
  bool run_day(int day, const day_plan &today, kind run_kind) {
    const mock_exchange mock(exchange_.mock_config_at(day, today.answer_faults));
    const auto history = exchange_history(mock);
    const auto outcome = run_tool(mock, day, today, run_kind);
    for (const auto fault : outcome.injected)
      ++figures_.injected[fault];
    ++(run_kind == kind::backfill ? figures_.backfill_runs
       : run_kind == kind::daily  ? figures_.daily_runs
                                  : figures_.final_runs);

    const auto reports = check(day, today, outcome, history);
    std::string ending = outcome.killed ? "killed" : fmt::format("exit {}", outcome.result.status);
    if (reports > 0)
      ending += fmt::format(", {} failure{} reported", reports, reports == 1 ? "" : "s");
    // A kill after the end, or a fault at a request that never came, misses.
    const auto planned =
        (today.kill_after_ms ? 1U : 0U) + today.answer_faults.size() + (today.lock ? 1U : 0U);
    if (outcome.injected.size() < planned)
      ending += fmt::format(" ({} of {} faults met the run)", outcome.injected.size(), planned);
    const char *what = run_kind == kind::backfill ? "backfill: "
                       : run_kind == kind::final  ? "final clean run: "
                                                  : "";
    // A line as soon as the day is done: a long soak shows where it is.
    progress_ << fmt::format("day {:>4} {}  {}{}: {}; checks hold", day, date(day), what,
                             today.describe(), ending)
              << std::endl;
    return !outcome.killed && reports == 0;
  }

  run_outcome run_tool(const mock_exchange &mock, int day, const day_plan &today, kind run_kind) {
    // Locks are released at random moments of a few seconds, or held to the
    // end: a short wait meets both.
    std::vector<std::string> args{"--get",       "fundings", "--audit",  "fundings",
                                  "--exchanges", "binance",  "--db",     db_.string(),
                                  "--lock-wait", "2",        "--symbols"};
    for (const auto &filter : simulated_exchange::symbol_filters())
      args.push_back(filter);
    if (run_kind == kind::backfill) {
      args.push_back("--period-start");
      args.push_back(utc_text(exchange_.first_funding_ms()));
    }

    run_outcome outcome;
    // Another process holds the lock from before the run starts.
    std::optional<sqlite_file> holder;
    if (today.lock) {
      holder.emplace(db_);
      holder->execute(today.lock->exclusive ? "BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;");
      outcome.locked = true;
      outcome.injected.push_back(fault_kind::write_lock);
    }

    child_process tool(mock.dozozur_command(args), {{}, clock_at(exchange_.run_ms(day))});
    const auto started = std::chrono::steady_clock::now();
    const auto ended_by = [&](int ms) {
      const auto remaining = started + milliseconds(ms) - std::chrono::steady_clock::now();
      return tool.ended_within(
          std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(remaining)));
    };
    // The lock's release and the kill, in their order.
    const int release_ms = today.lock ? today.lock->released_after_ms.value_or(-1) : -1;
    const int kill_ms = today.kill_after_ms.value_or(-1);
    if (release_ms >= 0 && (kill_ms < 0 || release_ms <= kill_ms)) {
      ended_by(release_ms);
      holder.reset();
    }
    if (kill_ms >= 0 && !ended_by(kill_ms)) {
      tool.send_signal(SIGKILL);
      outcome.killed = true;
      outcome.injected.push_back(fault_kind::kill);
    }
    if (holder && release_ms >= 0) {
      ended_by(release_ms);
      holder.reset();
    }
    outcome.result = tool.wait();
    holder.reset();

    // An answer fault met the run if its request came.
    const auto requests = mock.requests().size();
    for (const auto &fault : today.answer_faults)
      if (requests >= static_cast<std::size_t>(fault.request)) {
        outcome.injected.push_back(fault.kind);
        outcome.injected_answer_faults.push_back(fault.kind);
      }
    return outcome;
  }

  /// The database and its journal (the "-wal", or a rollback journal) as the
  /// killed or finished tool left them, copied: checking recovers a killed
  /// writer's journal, and the tool's next run must meet that journal itself.
  /// The "-shm" is left out: a connection rebuilds it from the "-wal".
  fs::path copy_of_store() const {
    const auto copy = dir_.path() / "checked";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto *suffix : {"", "-wal", "-journal"}) {
      const fs::path file = db_.string() + suffix;
      if (fs::exists(file)) fs::copy_file(file, copy / (db_.filename().string() + suffix));
    }
    return copy / db_.filename();
  }

  void passed(const std::string &check) { ++figures_.checks_passed[check]; }

  [[noreturn]] void fail(int day, const day_plan &today, const std::string &what,
                         const std::string &output) const {
    throw soak_failure(fmt::format("day {} ({}), {}: {}\n--- the tool's output ---\n{}", day,
                                   date(day), today.describe(), what, mask_timestamps(output)));
  }

  /// The checks after a run; the number of failures it reported.
  std::size_t check(int day, const day_plan &today, const run_outcome &outcome,
                    const exchange_rows &history) {
    const auto &out = outcome.result.out;
    const auto checked = copy_of_store();
    const bool has_file = fs::exists(checked);
    if (has_file) {
      const auto integrity = integrity_check(checked);
      if (integrity != "ok") fail(day, today, "integrity check: " + integrity, out);
    }
    passed("integrity");

    const auto stored = has_file && has_fundings_table(checked) ? stored_fundings(checked)
                                                                : std::vector<stored_funding>{};
    const auto untrue = untrue_rows(stored, history);
    if (!untrue.empty()) fail(day, today, "rows the exchange does not have:" + listed(untrue), out);
    passed("true rows");

    const auto lost = lost_rows(stored_before_, stored);
    if (!lost.empty()) fail(day, today, "rows stored before are gone:" + listed(lost), out);
    passed("nothing lost");
    stored_before_ = stored;

    if (outcome.killed) return 0;

    // The report frame is checked byte for byte while the reports are read.
    const auto reports = reports_in(out);
    const auto messages = log_messages(out);
    const bool audited = std::any_of(messages.begin(), messages.end(), [](const std::string &line) {
      return starts_with(line, "Audit: ");
    });
    const auto hole = first_hole(stored, history);
    // Every run fetches and every contract trades: a stale symbol alerts.
    const auto stale = first_stale(stored, exchange_.run_ms(day));
    const int status = outcome.result.status;
    if (status == 2) {
      if (audited) fail(day, today, "exit status 2 after a complete audit", out);
      // Only a database another process holds may keep the audit from its end.
      if (!outcome.locked) fail(day, today, "the audit failed with nothing in its way", out);
    } else if (status == 0 || status == 1) {
      if (!audited) fail(day, today, fmt::format("exit status {} without an audit", status), out);
      if (hole && status != 1)
        fail(day, today, fmt::format("exit status {} with a hole at:{}", status, listed({*hole})),
             out);
      if (stale && status != 1)
        fail(day, today,
             fmt::format("exit status {} with a stale symbol, latest at:{}", status,
                         listed({*stale})),
             out);
      if (!hole && !stale && status != 0)
        fail(day, today, "exit status 1 without a hole or a stale symbol", out);
    } else {
      fail(day, today, fmt::format("exit status {}", status), out);
    }
    passed("audit status");

    // A run that reports nothing wrong has fetched everything.
    if (reports.empty()) {
      const auto whole = all_rows(history);
      if (stored != whole)
        fail(day, today,
             fmt::format("no failure reported, but the store holds {} rows of the exchange's {}; "
                         "missing:{}",
                         stored.size(), whole.size(), listed(lost_rows(whole, stored))),
             out);
      passed("complete");
    }
    // Only a fault that met the run may make it fail.
    const bool faulted =
        outcome.locked ||
        std::any_of(outcome.injected_answer_faults.begin(), outcome.injected_answer_faults.end(),
                    [](fault_kind kind) { return kind != fault_kind::slow_page; });
    if (!faulted) {
      if (!reports.empty() || status != 0)
        fail(day, today, "a run that no fault met did not succeed", out);
      passed("clean run succeeds");
    }
    return reports.size();
  }

  int days_;
  std::uint64_t seed_;
  std::ostream &progress_;
  simulated_exchange exchange_;
  temp_dir dir_;
  fs::path db_;
  soak_figures figures_;
  std::vector<stored_funding> stored_before_;
};

} // namespace

soak_figures run_soak(int days, std::uint64_t seed, std::ostream &progress) {
  return soak_run(days, seed, progress).run();
}

} // namespace zolvan::testing::soak
