#include "soak/soak.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "soak/api_outcomes.hpp"
#include "soak/run_requests.hpp"
#include "soak/simulated_exchange.hpp"
#include "soak/store_checks.hpp"
#include "support/console_output.hpp"
#include "support/mock_exchange.hpp"
#include "support/mock_venues.hpp"
#include "support/process.hpp"
#include "support/sqlite_file.hpp"

namespace zolvan::testing::soak {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The README's daily job: only gaps of the last week alert; a symbol is
// stale when its latest funding is over 48 hours old.
constexpr const char *ALERT_DAYS = "7";
constexpr std::int64_t ALERT_DAYS_MS = 7 * DAY_MS;
constexpr std::int64_t STALE_AFTER_MS = 2 * DAY_MS;
// Locks are held for up to 4 seconds or throughout: some are waited out.
constexpr const char *LOCK_WAIT_SECONDS = "2";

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

/// The venues of the daily job, every venue of the table, by their numbers
/// in the store, as its --exchanges names them.
const std::map<int, std::string> &job_venues() {
  static const std::map<int, std::string> venues = [] {
    std::map<int, std::string> names;
    for (const auto &name : venue_names())
      names.emplace(exchange_number(name), name);
    return names;
  }();
  return venues;
}

/// "okx BTC-USDT-SWAP": a contract in a message.
std::string contract_name(const venue_symbol &contract) {
  return job_venues().at(contract.first) + " " + contract.second;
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
  bool reader_ran = false;
  std::optional<std::string> reader_failure;
  // The run's requests with the answers they got, and each API's fetch as
  // those answers say it must have gone.
  std::vector<answered_request> answered;
  std::map<std::string, api_fetch> fetches;
};

/// Another process's read transaction on the store beside a run, as a
/// notebook's query or a dashboard's poll holds one: from `plan.from_ms`
/// after `started`, for `plan.hold_ms`, with the busy timeout Python's
/// sqlite3 module sets by default.
class reader_beside_run {
public:
  reader_beside_run(fs::path db, const database_reader &plan,
                    std::chrono::steady_clock::time_point started)
      : thread_([this, db = std::move(db), plan, started] {
          std::this_thread::sleep_until(started + milliseconds(plan.from_ms));
          try {
            sqlite_file reader(db, sqlite_file::access::read_only);
            reader.execute("PRAGMA busy_timeout = 5000");
            reader.execute("BEGIN");
            // The first read starts the transaction; the table may not exist yet.
            if (reader.column("SELECT count(*) FROM sqlite_master WHERE name = 'fundings'")
                    .front() == "1")
              reader.column("SELECT count(*), max(ts) FROM fundings");
            std::this_thread::sleep_for(milliseconds(plan.hold_ms));
            reader.execute("COMMIT");
          } catch (const std::exception &e) {
            failure_ = e.what();
          }
        }) {}
  ~reader_beside_run() {
    if (thread_.joinable()) thread_.join();
  }
  reader_beside_run(const reader_beside_run &) = delete;
  reader_beside_run &operator=(const reader_beside_run &) = delete;

  /// Waits for the reader's end; what went wrong, if anything.
  std::optional<std::string> finish() {
    thread_.join();
    return failure_;
  }

private:
  std::optional<std::string> failure_;
  std::thread thread_;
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
    // The first day meets an empty store: the daily job itself fetches every
    // selected contract's whole history, as it does for a contract listed later.
    for (int day = 0; day < days_; ++day) {
      const auto &today = plan[static_cast<std::size_t>(day)];
      if (today.runs)
        run_day(day, today, kind::daily);
      else
        note_no_run(day, today);
    }
    // No fault meets it, so its checks hold it to success and completeness.
    run_day(days_, day_plan{}, kind::final);
    figures_.final_rows = stored_before_.size();
    return figures_;
  }

private:
  enum class kind { daily, final };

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

  /// One run of the tool on `day` and the checks after it.
  void run_day(int day, const day_plan &today, kind run_kind) {
    const auto faults = exchange_.place_faults(day, today.answer_faults);
    places_.clear();
    for (const auto &fault : faults)
      places_.push_back(fault.place);
    const mock_exchange mock(exchange_.mock_config_at(day, faults));
    // A contract dropped from its list keeps the history it had, and the
    // store what it had of it: rows the exchange added after the last run
    // that stored them are out of the tool's reach. OKX's rows count once a
    // run could fetch them (see okx_served).
    auto history = exchange_history(mock);
    for (auto &[contract, rows] : counted_)
      if (!history.contains(contract)) rows = rows_up_to_latest_stored(rows, stored_before_);
    exchange_rows okx_history;
    for (auto &[contract, rows] : history) {
      ever_had_[contract] = rows;
      if (contract.first == OKX)
        okx_history[contract] = std::move(rows);
      else
        counted_[contract] = std::move(rows);
    }
    const auto outcome = run_tool(mock, day, today, faults);
    if (okx_served(outcome, mock))
      add_rows_since(counted_, okx_history, exchange_.run_ms(day) - OKX_DEPTH_MS);
    else if (outcome.killed)
      count_okx_stored_before_the_kill(okx_history, exchange_.run_ms(day) - OKX_DEPTH_MS);
    for (const auto fault : outcome.injected)
      ++figures_.injected[fault];
    if (outcome.reader_ran) ++figures_.readers;
    ++(run_kind == kind::daily ? figures_.daily_runs : figures_.final_runs);

    const auto reports = check(day, today, outcome);
    std::string ending = outcome.killed ? "killed" : fmt::format("exit {}", outcome.result.status);
    if (!alert_reasons_.empty()) ending += fmt::format(" ({})", fmt::join(alert_reasons_, "; "));
    if (reports > 0)
      ending += fmt::format(", {} failure{} reported", reports, reports == 1 ? "" : "s");
    // A kill after the end, or a fault at a request that never came, misses.
    const auto planned =
        (today.kill_after_ms ? 1U : 0U) + today.answer_faults.size() + (today.lock ? 1U : 0U);
    if (outcome.injected.size() < planned)
      ending += fmt::format(" ({} of {} faults met the run)", outcome.injected.size(), planned);
    const char *what = run_kind == kind::final ? "final clean run: " : "";
    // A line as soon as the day is done: a long soak shows where it is.
    progress_ << fmt::format("day {:>4} {}  {}{}: {}; checks hold", day, date(day), what,
                             today.describe(places_), ending)
              << std::endl;
  }

  run_outcome run_tool(const mock_exchange &mock, int day, const day_plan &today,
                       const std::vector<placed_fault> &faults) {
    // The README's daily job. Locks are released at random moments of a few
    // seconds, or held to the end: a short wait meets both.
    std::vector<std::string> args{
        "--get",    "fundings", "--audit",    "fundings",    "--backfill-new",  "--alert-days",
        ALERT_DAYS, "--db",     db_.string(), "--lock-wait", LOCK_WAIT_SECONDS, "--exchanges"};
    for (const auto &[venue, name] : job_venues())
      args.push_back(name);
    args.push_back("--symbols");
    for (const auto &filter : simulated_exchange::symbol_filters())
      args.push_back(filter);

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
    std::optional<reader_beside_run> reader;
    if (today.reader && fs::exists(db_)) reader.emplace(db_, *today.reader, started);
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
    if (reader) {
      outcome.reader_ran = true;
      outcome.reader_failure = reader->finish();
    }

    // An answer fault met the run if it answered one of its requests.
    outcome.answered = answered_requests(read_run_requests(mock), faults);
    outcome.fetches = judge_fetches(outcome.answered, exchange_.lists_on(day));
    for (const auto &fault : faults)
      if (std::any_of(outcome.answered.begin(), outcome.answered.end(),
                      [&](const answered_request &each) { return each.fault == &fault; }))
        outcome.injected.push_back(fault.fault.kind);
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
                                   date(day), today.describe(places_), what,
                                   mask_timestamps(output)));
  }

  /// Why the audit must end with status 1 after a run that left `stored`:
  /// nothing stored of any venue, or of one whose lists the run read none
  /// of, a recent gap, or a stale symbol that counts. Empty when it must end
  /// with 0.
  std::vector<std::string> alert_reasons(int day, const run_outcome &outcome,
                                         const std::vector<stored_funding> &stored) const {
    std::vector<std::string> reasons;
    for (const auto &[venue, name] : job_venues()) {
      if (std::any_of(stored.begin(), stored.end(),
                      [venue = venue](const stored_funding &row) { return row.exchange == venue; }))
        continue;
      const bool a_list_read = std::any_of(
          outcome.fetches.begin(), outcome.fetches.end(), [venue = venue](const auto &api) {
            return list_sources().at(api.first).exchange == venue && api.second.list_read;
          });
      if (stored.empty() || !a_list_read) reasons.push_back("nothing stored: " + name);
    }
    const auto run_ms = exchange_.run_ms(day);
    for (const auto &gap : stored_exchange_gaps(stored, counted_))
      if (run_ms - gap.after_ms <= ALERT_DAYS_MS)
        reasons.push_back(fmt::format("recent gap: {} before {}", contract_name(gap.contract),
                                      utc_text(gap.after_ms)));

    std::map<venue_symbol, std::int64_t> latest;
    for (const auto &row : stored) {
      auto &latest_ms = latest[{row.exchange, row.symbol}];
      latest_ms = std::max(latest_ms, row.ts);
    }
    const auto lists = exchange_.lists_on(day);
    for (const auto &[contract, latest_ms] : latest) {
      if (run_ms - latest_ms <= STALE_AFTER_MS) continue;
      // What its venue's lists that the run read say of it: listed as not
      // trading, or absent from every list while every list was read.
      bool every_list_read = true;
      bool listed = false;
      bool stopped = false;
      for (const auto &[name, list] : lists) {
        const auto &source = list_sources().at(name);
        if (source.exchange != contract.first) continue;
        if (!outcome.fetches.at(name).list_read) {
          every_list_read = false;
          continue;
        }
        const auto found = list.find(contract.second);
        if (found == list.end()) continue;
        listed = true;
        stopped = stopped || found->second != source.trading;
      }
      if (!stopped && !(every_list_read && !listed))
        reasons.push_back("stale: " + contract_name(contract));
    }
    for (const auto &contract : first_fetches_open_)
      reasons.push_back("backfill not completed: " + contract_name(contract));
    return reasons;
  }

  /// Follows the contracts whose latest first fetch (the job's backfill of a
  /// contract with nothing stored) did not complete, which the audit lists:
  /// from the answers of a run that ended by itself; after a kill or a lock,
  /// which can end a fetch between its answers and its commit, from the
  /// store's own record.
  void track_first_fetches(const run_outcome &outcome, const fs::path &store) {
    if (outcome.killed || outcome.locked) {
      first_fetches_open_.clear();
      if (!fs::exists(store)) return;
      sqlite_file file(store);
      if (file.column("SELECT count(*) FROM sqlite_master WHERE name = 'backfills'") ==
          std::vector<std::string>{"0"})
        return;
      for (const auto &row :
           file.column("SELECT exchange || ' ' || symbol FROM backfills WHERE completed = 0"))
        first_fetches_open_.insert(
            {std::stoi(row.substr(0, row.find(' '))), row.substr(row.find(' ') + 1)});
      return;
    }
    for (const auto &[api, fetch] : outcome.fetches) {
      const auto venue = list_sources().at(api).exchange;
      for (const auto &symbol : fetch.failed)
        if (rows_of(stored_before_, {venue, symbol}).empty())
          first_fetches_open_.insert({venue, symbol});
      for (const auto &symbol : fetch.completed)
        if (rows_of(stored_before_, {venue, symbol}).empty())
          first_fetches_open_.erase({venue, symbol});
    }
  }

  /// Fetched beside the other venues, OKX may have stored a contract's
  /// update before a kill, its log still held behind theirs: a contract whose
  /// stored rows changed was served every row of OKX's depth.
  void count_okx_stored_before_the_kill(const exchange_rows &okx_history, std::int64_t oldest_ms) {
    const auto checked = copy_of_store();
    if (!fs::exists(checked) || !has_fundings_table(checked)) return;
    const auto stored = stored_fundings(checked);
    for (const auto &[contract, rows] : okx_history)
      if (rows_of(stored, contract) != rows_of(stored_before_, contract))
        add_rows_since(counted_, {{contract, rows}}, oldest_ms);
  }

  /// Whether the run fetched OKX's history page without a failure: then it
  /// was served every row of OKX's depth.
  static bool okx_served(const run_outcome &outcome, const mock_exchange &mock) {
    if (outcome.killed) return false;
    const auto requests = mock.requests();
    if (std::none_of(requests.begin(), requests.end(), [](const logged_request &request) {
          return request.path() == "/api/v5/public/funding-rate-history";
        }))
      return false;
    const auto reports = reports_in(outcome.result.out);
    return std::none_of(reports.begin(), reports.end(), [](const exception_report &report) {
      return std::any_of(report.trace.begin(), report.trace.end(), [](const std::string &line) {
        return line.find("::okx::") != std::string::npos;
      });
    });
  }

  /// The checks of how a run that ended by itself went through each API: a
  /// symbol's failure stays with it, the next symbol is asked for and each
  /// symbol answered whole is stored whole (unless a lock failed the store),
  /// and three symbols failing in a row end the API's fetch and say so.
  void check_fetches(int day, const day_plan &today, const run_outcome &outcome,
                     const std::vector<stored_funding> &stored,
                     const std::vector<std::string> &messages) {
    const auto &out = outcome.result.out;
    bool stop_due = false;
    for (const auto &[api, fetch] : outcome.fetches) {
      const auto line = fmt::format("Stopping {} after 3 symbols failed in a row",
                                    list_sources().at(api).fetched_as);
      const bool logged = std::find(messages.begin(), messages.end(), line) != messages.end();
      if (fetch.stop_due && !logged)
        fail(day, today, "three symbols failed in a row, but no line \"" + line + "\"", out);
      if (!fetch.stop_due && logged) fail(day, today, "\"" + line + "\" without cause", out);
      stop_due = stop_due || fetch.stop_due;
    }
    if (stop_due) passed("stop after three failed symbols");
    if (outcome.locked) return;

    for (const auto &[api, fetch] : outcome.fetches)
      if (!fetch.wrong_requests.empty())
        fail(day, today,
             fmt::format("the fetch did not go on as its answers say: {}",
                         fmt::join(fetch.wrong_requests, "; ")),
             out);
    passed("fetched in turn");
    for (const auto &[api, fetch] : outcome.fetches)
      for (const auto &symbol : fetch.completed) {
        const venue_symbol contract{list_sources().at(api).exchange, symbol};
        const auto known = counted_.find(contract);
        if (known == counted_.end()) continue; // never funded
        const auto missing = lost_rows(known->second, rows_of(stored, contract));
        if (!missing.empty())
          fail(day, today,
               fmt::format("{} {} was answered whole, but is not stored whole; missing:{}", api,
                           symbol, listed(missing)),
               out);
      }
    passed("answered symbols stored whole");
  }

  /// The checks after a run; the number of failures it reported.
  std::size_t check(int day, const day_plan &today, const run_outcome &outcome) {
    const auto &out = outcome.result.out;
    if (outcome.reader_failure)
      fail(day, today, "the reader beside the run failed: " + *outcome.reader_failure, out);
    const auto checked = copy_of_store();
    const bool has_file = fs::exists(checked);
    if (has_file) {
      const auto integrity = integrity_check(checked);
      if (integrity != "ok") fail(day, today, "integrity check: " + integrity, out);
    }
    passed("integrity");

    const auto stored = has_file && has_fundings_table(checked) ? stored_fundings(checked)
                                                                : std::vector<stored_funding>{};
    const auto untrue = untrue_rows(stored, ever_had_);
    if (!untrue.empty()) fail(day, today, "rows the exchange does not have:" + listed(untrue), out);
    passed("true rows");

    const auto lost = lost_rows(stored_before_, stored);
    if (!lost.empty()) fail(day, today, "rows stored before are gone:" + listed(lost), out);
    passed("nothing lost");

    // A symbol whose fetch met a failing answer keeps exactly what it had:
    // every window of the daily job is stored whole or not at all.
    bool failed_symbols = false;
    for (const auto &[api, fetch] : outcome.fetches)
      for (const auto &symbol : fetch.failed) {
        const venue_symbol contract{list_sources().at(api).exchange, symbol};
        if (rows_of(stored, contract) != rows_of(stored_before_, contract))
          fail(day, today,
               fmt::format("{} {} failed, yet its stored rows changed:{}", api, symbol,
                           listed(rows_of(stored, contract))),
               out);
        failed_symbols = true;
      }
    if (failed_symbols) passed("failed symbol unchanged");
    track_first_fetches(outcome, checked);
    stored_before_ = stored;

    // Whatever happened, the store never has a hole the exchange has not.
    if (const auto hole = first_hole(stored, counted_))
      fail(day, today,
           "a funding of the exchange is missing inside the stored history:" + listed({*hole}),
           out);
    passed("no hole");

    alert_reasons_.clear();
    if (outcome.killed) return 0;

    // The report frame is checked byte for byte while the reports are read.
    const auto reports = reports_in(out);
    const auto messages = log_messages(out);
    const bool audited = std::any_of(messages.begin(), messages.end(), [](const std::string &line) {
      return starts_with(line, "Audit: ");
    });
    const int status = outcome.result.status;
    if (status == 2) {
      if (audited) fail(day, today, "exit status 2 after a complete audit", out);
      // Only a database another process holds may keep the audit from its end.
      if (!outcome.locked) fail(day, today, "the audit failed with nothing in its way", out);
    } else if (status == 0 || status == 1) {
      if (!audited) fail(day, today, fmt::format("exit status {} without an audit", status), out);
      const auto reasons = alert_reasons(day, outcome, stored);
      alert_reasons_ = reasons;
      if (reasons.empty() && status != 0)
        fail(day, today, "exit status 1 with nothing that needs a person", out);
      if (!reasons.empty() && status != 1)
        fail(day, today, fmt::format("exit status 0, but: {}", fmt::join(reasons, "; ")), out);
      for (const auto &reason : reasons)
        ++figures_.alerts[reason.substr(0, reason.find(':'))];
    } else {
      fail(day, today, fmt::format("exit status {}", status), out);
    }
    passed("audit status");
    figures_.final_status = status;
    check_fetches(day, today, outcome, stored, messages);

    // A run that reports nothing wrong has fetched everything.
    if (reports.empty()) {
      const auto whole = all_rows(counted_);
      if (stored != whole)
        fail(day, today,
             fmt::format("no failure reported, but the store holds {} rows of the exchange's {}; "
                         "missing:{}",
                         stored.size(), whole.size(), listed(lost_rows(whole, stored))),
             out);
      passed("complete");
    }
    // Only a fault that met the run may make it fail; a reader is no fault.
    const bool faulted =
        outcome.locked || std::any_of(outcome.answered.begin(), outcome.answered.end(),
                                      [](const answered_request &each) {
                                        return each.effect != answer_effect::normal;
                                      });
    if (!faulted) {
      if (!reports.empty()) fail(day, today, "a run that no fault met reported a failure", out);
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
  // Every contract ever listed: all the rows each venue ever had, and those
  // the store must hold. They differ in OKX's, which serves only its last
  // 90 days: its rows count from the first run that fetched OKX's page
  // without a failure while they lay within those days, so a stretch that no
  // such run saw (an outage longer than 90 days, or the history before the
  // first run's 90 days) is a hole of the exchange's own. They differ too in
  // a contract dropped from its list, whose rows after the last one stored
  // were never within the tool's reach.
  exchange_rows ever_had_;
  exchange_rows counted_;
  std::vector<std::string> alert_reasons_; // of the last run's audit
  std::vector<std::string> places_;        // where the day's answer faults fall
  std::vector<stored_funding> stored_before_;
  std::set<venue_symbol> first_fetches_open_;
};

} // namespace

soak_figures run_soak(int days, std::uint64_t seed, std::ostream &progress) {
  return soak_run(days, seed, progress).run();
}

} // namespace zolvan::testing::soak
