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

namespace zolvan::testing {

using nlohmann::json;

/// One line of the mock's request log.
struct logged_request {
  std::int64_t milliseconds; // arrival, since the epoch
  int connection;            // the client's connections numbered from 1 as accepted
  std::string method;
  std::string target; // path and query exactly as received

  /// The target up to its "?".
  std::string path() const;
  /// The query's values by name, each percent-decoded once, as the mock
  /// reads them ("+" a space; the last of a repeated name counts).
  std::map<std::string, std::string> query() const;
};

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

/// The local mock of the venues' futures APIs (tests/mock_exchange): Binance's
/// USD-M and COIN-M, OKX, Bybit and Hyperliquid, all on one server, running
/// over HTTPS on 127.0.0.1 for the lifetime of the object. The configuration
/// is the mock's JSON (see mock_exchange.py).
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

  /// The same for Hyperliquid: POSTs each body in turn to /info with that
  /// Content-Type.
  std::vector<raw_answer> post_each(const std::vector<std::string> &bodies,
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

/// The mock's configuration: the contracts each API lists, and the rules of
/// its faults (see faults.py). Vectors, not braced JSON: a braced list of one
/// entry would be that entry.
nlohmann::json mock_config(const std::vector<nlohmann::json> &dapi_symbols,
                           const std::vector<nlohmann::json> &fapi_symbols,
                           const std::vector<nlohmann::json> &faults = {});

/// Entries of the mock's configuration.
nlohmann::json perpetual(const std::string &symbol, std::int64_t first_funding_time,
                         std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json delivery(const std::string &symbol);

/// Entries of the "okx" and "bybit" parts of the configuration (see okx.py
/// and bybit.py): a swap of OKX (linear, or inverse when its quote is USD),
/// a perpetual of Bybit (of the category it is listed under), and a Bybit
/// contract with a delivery date ("LinearFutures" or "InverseFutures").
nlohmann::json okx_swap(const std::string &inst_id, std::int64_t first_funding_time,
                        std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json bybit_perpetual(const std::string &symbol, std::int64_t first_funding_time,
                               std::size_t count, const std::vector<int> &jitter_ms = {0});
nlohmann::json bybit_futures(const std::string &symbol, const std::string &contract_type);

/// `config` with OKX's swaps and Bybit's inverse and linear contracts.
nlohmann::json with_venues(nlohmann::json config, const std::vector<nlohmann::json> &okx_swaps,
                           const std::vector<nlohmann::json> &bybit_inverse,
                           const std::vector<nlohmann::json> &bybit_linear);

/// An entry of the "hyperliquid" part of the configuration (see
/// hyperliquid.py): a perpetual, hourly unless its "intervalHours" says
/// otherwise.
nlohmann::json hyperliquid_coin(const std::string &name, std::int64_t first_funding_time,
                                std::size_t count, const std::vector<int> &jitter_ms = {0});

/// `config` with Hyperliquid's coins, in asset-id order.
nlohmann::json with_hyperliquid(nlohmann::json config, const std::vector<nlohmann::json> &coins);

/// The bodies the tool must POST to Hyperliquid's /info, members in the
/// documented order, compact; without an end time the venue's present.
std::string hyperliquid_meta_body();
std::string hyperliquid_funding_body(const std::string &coin, std::int64_t start_ms,
                                     std::optional<std::int64_t> end_ms = std::nullopt);

/// The request line targets the tool must send to OKX and Bybit, query keys
/// in the HTTP client's order. A Bybit cursor goes in as the list gave it.
std::string okx_instruments_target();
std::string okx_funding_target(const std::string &inst_id, std::int64_t after_ms);
std::string bybit_instruments_target(const std::string &category, const std::string &cursor = "");
std::string bybit_funding_target(const std::string &category, const std::string &symbol,
                                 std::int64_t end_ms);

/// The bounds of a fetch, in milliseconds; each one optional.
struct fetch_period {
  std::optional<std::int64_t> start_ms = std::nullopt;
  std::optional<std::int64_t> end_ms = std::nullopt;
};

/// The tool's arguments for fetching the fundings of `symbols` from the
/// venues `exchanges` (their --exchanges values) into the store at `db`.
std::vector<std::string> fetch_args(const std::filesystem::path &db,
                                    const std::vector<std::string> &symbols,
                                    const fetch_period &period = {},
                                    const std::vector<std::string> &exchanges = {"binance"});

/// The request line targets the tool must send ("fapi" or "dapi").
std::string exchange_info_target(const std::string &api);
std::string funding_target(const std::string &api, const std::string &symbol, std::int64_t end_ms);

/// The targets of `requests`, in order.
std::vector<std::string> targets(const std::vector<logged_request> &requests);

/// An end time the tool reads from its clock during the run.
inline constexpr std::int64_t NOW = -1;

/// A request the tool should send to one of the mock's APIs: Binance's
/// "fapi" and "dapi", "okx", or Bybit's categories "bybit-inverse" and
/// "bybit-linear". With an empty `symbol` it asks for the API's contract list
/// (Bybit's page after `cursor`, if one is given), otherwise for a page of
/// `symbol` ending at `end_ms` as the request carries it: OKX's "after" takes
/// the rows before it, so a window's first page asks one past its end.
struct expected_request {
  std::string api;
  std::string symbol;
  std::int64_t end_ms = NOW;
  std::string cursor = "";
};

/// The targets of `expected`, each NOW replaced by the end actually sent in
/// that place once it is checked to be a time within [before_ms, after_ms]
/// (one past that for OKX).
std::vector<std::string> expected_targets(const std::vector<expected_request> &expected,
                                          const std::vector<logged_request> &received,
                                          std::int64_t before_ms, std::int64_t after_ms);

} // namespace zolvan::testing
