#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
// Each venue's configuration entries and request targets, which every user
// of the mock writes.
#include "support/venue_requests.hpp" // IWYU pragma: export

namespace zolvan::testing {

using nlohmann::json;

/// One line of the mock's request log.
struct logged_request {
  std::int64_t milliseconds; // arrival, since the epoch
  int connection;            // the client's connections numbered from 1 as accepted
  std::string method;
  std::string target; // path and query exactly as received
  std::string venue;  // the tool's name of the venue the mock answered it as; "-" for none

  /// The target up to its "?".
  std::string path() const;
  /// The query's values by name, each percent-decoded once, as the mock
  /// reads them ("+" a space; the last of a repeated name counts).
  std::map<std::string, std::string> query() const;
};

/// `requests` as the venues fetched one after another would have sent them:
/// each venue's requests in the order they came, the venues in the table's
/// order (those of no venue last).
std::vector<logged_request> in_venue_order(std::vector<logged_request> requests);

/// What the mock sent for one request: status 0 and the bytes received
/// when the connection broke before the whole body came.
struct raw_answer {
  long status;
  std::string body;
};

/// A funding row as the mock holds it.
struct mock_funding {
  std::int64_t funding_time; // milliseconds, jitter included
  std::string funding_rate;  // the decimal text the mock sends
};

/// What a forked call returned and what it printed on standard output.
struct call_result {
  std::string value;
  std::string out;
};

/// The certificate the mock presents (see make_certs.sh).
enum class server_certificate {
  trusted,             // for 127.0.0.1, from the authority the tool is made to trust
  other_host,          // from that authority, but for the host other.invalid only
  untrusted_authority, // for 127.0.0.1, from an authority nobody trusts
};

/// The local mock of the venues' futures APIs (tests/mock_exchange): every
/// venue's personality on one server, running over HTTPS on 127.0.0.1 for
/// the lifetime of the object. The configuration is the mock's JSON (see
/// mock_exchange.py and each personality module).
class mock_exchange {
public:
  explicit mock_exchange(const nlohmann::json &config,
                         server_certificate certificate = server_certificate::trusted);
  ~mock_exchange();
  mock_exchange(const mock_exchange &) = delete;
  mock_exchange &operator=(const mock_exchange &) = delete;

  /// "127.0.0.1:PORT", the value for the tool's host options.
  const std::string &host() const { return host_; }

  /// Every request received so far, in arrival order.
  std::vector<logged_request> requests() const;

  /// The body of every POST received so far, in arrival order, byte for byte.
  std::vector<std::string> posted_bodies() const;

  /// Waits until at least `count` requests have arrived; false on time-out.
  bool await_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  /// The funding rows of every contract of one of the mock's APIs (a name
  /// of apis()), oldest first, each rate the one the venue paid.
  std::map<std::string, std::vector<mock_funding>> history(const std::string &api) const;

  /// The mock's APIs, each with the tool's name of its venue, as each
  /// personality registers them ("fapi" -> "binance").
  std::map<std::string, std::string> apis() const;

  /// Sends each target (path and query, as they are) in turn, past the
  /// tool's HTTP client, from one forked child that trusts the mock.
  std::vector<raw_answer> get_each(const std::vector<std::string> &targets) const;

  /// The same for POSTs: each body in turn to `path` with that Content-Type.
  std::vector<raw_answer> post_each(const std::string &path, const std::vector<std::string> &bodies,
                                    const std::string &content_type = "application/json") const;

  /// Runs the tool with every venue's host options pointing at the mock, trusting the
  /// mock's certificate authority in place of the system's.
  process_result run_dozozur(const std::vector<std::string> &args,
                             const process_options &options = {},
                             const optional_terminal &terminal = std::nullopt) const;

  /// The command line of such a run, for starting it as a child of one's own.
  std::vector<std::string> dozozur_command(const std::vector<std::string> &args) const;

  /// Runs the shell script `script` with the arguments `args` ("$1"...) in
  /// a private mount namespace that trusts the mock's certificate authority,
  /// so that the script can mount filesystems around a run. In the script the
  /// command `dozozur` runs the tool with every host option at the mock.
  process_result run_script(const std::string &script,
                            const std::vector<std::string> &args = {}) const;

  /// The same with every host option at `host` but those `other_hosts`
  /// names ("--EG-binance-inverse-api" -> "127.0.0.1:PORT").
  static process_result
  run_dozozur_with_hosts(const std::string &host,
                         const std::map<std::string, std::string> &other_hosts,
                         const std::vector<std::string> &args, const process_options &options = {});

  /// Runs `call` in a forked child that trusts the mock's certificate
  /// authority in place of the system's, for calling the HTTP client directly.
  static call_result call_trusting_mock(const std::function<std::string()> &call);

private:
  temp_dir dir_;
  std::optional<child_process> server_;
  std::string host_;
};

} // namespace zolvan::testing
