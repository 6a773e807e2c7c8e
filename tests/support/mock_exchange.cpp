/*
 * Runs a Python mock of the exchanges as a child process serving HTTPS, and runs the tool, shell
 * scripts or plain libcurl calls against it. The constructor hands the server its configuration
 * and file paths, then waits for the port file, from which the host address is made. From then on
 * the two sides talk through files in one directory: the server writes logs, history and API
 * names, and the accessors parse them afresh on each call. Whatever must trust the mock's
 * certificate runs in its own mount namespace, where the mock's authority covers the system
 * bundle, so the rest of the machine is unaffected.
 */
#include "support/mock_exchange.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>

#include "support/mock_venues.hpp"

namespace zolvan::testing {

namespace {

namespace fs = std::filesystem;

const fs::path MOCK_DIRECTORY = fs::path(TESTS_SOURCE_DIR) / "mock_exchange";
// The bundle libcurl trusts by default; the mock's authority is bound over it.
constexpr const char *SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
// Past this the constructor kills the server and throws with its output.
constexpr std::chrono::seconds START_TIMEOUT{20};
// The soak runs the tool with its clock set up to years ahead.
constexpr const char *CERTIFICATE_DAYS = "4000";

/// The certificate authority and the server certificate, made once per test
/// process.
const fs::path &certificates() {
  // Must stay ahead of `made`, whose initializer writes into this directory. Both are function
  // statics, so the script runs on first use; if it throws, `made` stays uninitialized and the
  // next call tries again.
  static const temp_dir directory;
  static const bool made = [] {
    const auto result = run_process({"sh", (MOCK_DIRECTORY / "make_certs.sh").string(),
                                     directory.path().string(), CERTIFICATE_DAYS});
    if (result.status != 0) throw std::runtime_error("make_certs.sh failed: " + result.err);
    return true;
  }();
  static_cast<void>(made);
  return directory.path();
}

fs::path ca_certificate() {
  return certificates() / "ca.pem";
}

/// The file names of a certificate and its key made by make_certs.sh.
std::string certificate_name(server_certificate certificate) {
  // Without a default case, a compiler that checks enum switches can point out an enumerator added
  // later; `trusted` leaves the switch for the name below.
  switch (certificate) {
  case server_certificate::other_host:
    return "other_host";
  case server_certificate::untrusted_authority:
    return "untrusted";
  case server_certificate::trusted:
    break;
  }
  return "server";
}

/// Runs the rest of the command line in a private mount namespace, with the
/// mock's authority bound over the bundle libcurl trusts: the bind mount is
/// seen by this run only.
std::vector<std::string> trusting_mock(const std::vector<std::string> &command) {
  // In the inner shell the second "sh" is $0 and the authority's path is $1; `shift` drops that
  // path, so "$@" is the command alone. Both `unshare` and the shell replace themselves by exec,
  // so the command keeps the process id that was started and signals sent to that id reach it.
  // Mounting needs the privilege to create a mount namespace.
  std::vector<std::string> argv{"unshare",
                                "-m",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                std::string("mount --bind \"$1\" ") + SYSTEM_CA_BUNDLE +
                                    " && shift && exec \"$@\"",
                                "sh",
                                ca_certificate().string()};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::vector<std::string> dozozur_with_hosts(const std::string &host,
                                            const std::map<std::string, std::string> &other_hosts,
                                            const std::vector<std::string> &args) {
  std::vector<std::string> command{dozozur_binary().string()};
  // The host options come before the test's own arguments, and the whole command is wrapped last
  // so that the tool itself runs inside the namespace.
  const auto hosts = host_arguments(host, other_hosts);
  command.insert(command.end(), hosts.begin(), hosts.end());
  command.insert(command.end(), args.begin(), args.end());
  return trusting_mock(command);
}

/// Debian's interpreter starts in a tenth of a second; a version manager's
/// shim found first in PATH can take most of a second.
std::string python() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// For use between fork and the end of the child: `_exit` skips the exit handlers and static
// destructors inherited from the test process, and the non-zero status makes the parent throw.
[[noreturn]] void fail_child(const char *what) {
  std::perror(what);
  _exit(125);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Percent-decoded once, "+" a space, as Python's parse_qs reads a value.
std::string decoded(const std::string &text) {
  // "%41+b" becomes "A b". A percent sign without two hex digits after it, as in "%4" or "%zz", is
  // kept as it stands.
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      result += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

/// Records written as "HEAD LENGTH\n", LENGTH bytes and "\n" (as the mock
/// logs POST bodies): each head and its bytes.
std::vector<std::pair<std::string, std::string>> framed_records(const std::string &text) {
  // For "200 5\nhello\n" the space is at 3 and the line end at 5, so the body is bytes 6 to 10 and
  // the next record would start at 12. Bodies are cut by length and may therefore hold line feeds
  // or spaces, but a head must not contain a space. Empty text gives no records.
  std::vector<std::pair<std::string, std::string>> records;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    const auto line_end = text.find('\n', space);
    const auto length = std::stoul(text.substr(space + 1, line_end - space - 1));
    records.emplace_back(text.substr(at, space - at), text.substr(line_end + 1, length));
    at = line_end + 1 + length + 1;
  }
  return records;
}

} // namespace

std::string logged_request::path() const {
  // Without a question mark `find` gives npos, and `substr` then returns the whole target.
  return target.substr(0, target.find('?'));
}

std::map<std::string, std::string> logged_request::query() const {
  std::map<std::string, std::string> values;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return values;
  std::istringstream pairs(target.substr(mark + 1));
  // Pairs are split before they are decoded, so an encoded "&" or "=" stays part of its name or
  // value. When a name is repeated, the last value wins.
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const auto equals = pair.find('=');
    if (pair.empty()) continue;
    values[decoded(pair.substr(0, equals))] =
        equals == std::string::npos ? "" : decoded(pair.substr(equals + 1));
  }
  return values;
}

mock_exchange::mock_exchange(const nlohmann::json &config, server_certificate certificate) {
  const auto &certs = certificates();
  const auto name = certificate_name(certificate);
  const auto port_file = dir_.path() / "port";
  // Written before the server starts, since its path is on the server's command line.
  write_file(dir_.path() / "config.json", config.dump(2));

  // -B: no bytecode cache left in the source tree. -S: the mock needs the
  // standard library alone, and a machine's site hooks can double its start.
  const std::vector<std::string> argv{python(),      "-B",
                                      "-S",          (MOCK_DIRECTORY / "mock_exchange.py").string(),
                                      "--config",    (dir_.path() / "config.json").string(),
                                      "--cert",      (certs / (name + ".pem")).string(),
                                      "--key",       (certs / (name + ".key")).string(),
                                      "--port-file", port_file.string(),
                                      "--log",       (dir_.path() / "requests.log").string(),
                                      "--post-log",  (dir_.path() / "posts.log").string(),
                                      "--venue-log", (dir_.path() / "venues.log").string(),
                                      "--history",   (dir_.path() / "history.json").string(),
                                      "--apis",      (dir_.path() / "apis.json").string()};
  server_.emplace(argv);
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (!fs::exists(port_file)) {
    // Serves as the pause between two looks at the port file and also notices a server that has
    // already exited, so a failed start is reported without using up the timeout.
    const bool ended = server_->ended_within(std::chrono::milliseconds(10));
    if (ended || std::chrono::steady_clock::now() > deadline) {
      // On a timeout the server is still running and `wait` would block without this; a server
      // already reaped is left alone by `send_signal`.
      server_->send_signal(SIGKILL);
      const auto output = server_->wait();
      throw std::runtime_error("the mock exchange did not start: " + output.out + output.err);
    }
  }
  host_ = "127.0.0.1:" + read_file(port_file);
}

mock_exchange::~mock_exchange() {
  // Ends the server and waits for it before the members are destroyed, so it is no longer writing
  // to its directory by then.
  server_->send_signal(SIGTERM);
  server_->wait();
}

std::vector<logged_request> mock_exchange::requests() const {
  std::vector<logged_request> requests;
  // Both logs are written under one lock, the venues' after the requests':
  // read in that order, every request logged has its venue.
  std::istringstream venues(read_file(dir_.path() / "venues.log"));
  std::istringstream log(read_file(dir_.path() / "requests.log"));
  // "SECONDS.MILLIS CONNECTION METHOD TARGET", the target being the rest of
  // the line.
  for (std::string line; std::getline(log, line);) {
    std::string venue;
    std::getline(venues, venue);
    // "12.345 3 GET /a?b=1" gives 12 * 1000 + 345 = 12345 ms, connection 3, method "GET" and
    // target "/a?b=1". The fraction has to be three digits for the sum to be milliseconds.
    const auto dot = line.find('.');
    const auto connection = line.find(' ') + 1;
    const auto method = line.find(' ', connection) + 1;
    const auto target = line.find(' ', method) + 1;
    requests.push_back(
        {std::stoll(line.substr(0, dot)) * 1000 + std::stoll(line.substr(dot + 1, 3)),
         std::stoi(line.substr(connection, method - connection - 1)),
         line.substr(method, target - method - 1), line.substr(target), venue});
  }
  return requests;
}

std::vector<std::string> mock_exchange::posted_bodies() const {
  std::vector<std::string> bodies;
  // The record heads are dropped; the bodies keep the order in which they were logged.
  for (auto &[request, body] : framed_records(read_file(dir_.path() / "posts.log")))
    bodies.push_back(std::move(body));
  return bodies;
}

std::vector<logged_request> in_venue_order(std::vector<logged_request> requests) {
  const auto names = venue_names();
  const auto place = [&names](const logged_request &request) {
    // A venue not in the list gets the list's size as its place and so sorts after the known ones.
    return std::find(names.begin(), names.end(), request.venue) - names.begin();
  };
  // Stable, so requests of one venue keep their order relative to each other, whatever came
  // between them from other venues.
  std::stable_sort(requests.begin(), requests.end(),
                   [&](const logged_request &a, const logged_request &b) {
                     return place(a) < place(b);
                   });
  return requests;
}

bool mock_exchange::await_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto log = read_file(dir_.path() / "requests.log");
    // Counts line feeds, so a line still being written does not count yet. The log is read before
    // the deadline is checked, which gives even a zero timeout one look.
    if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::map<std::string, std::vector<mock_funding>>
mock_exchange::history(const std::string &api) const {
  // An unknown `api` makes `at` throw. A symbol whose list of rows is empty gets no entry in the
  // result, because entries are made as rows are added. Rates stay text, leaving their conversion
  // to the caller.
  const auto all = nlohmann::json::parse(read_file(dir_.path() / "history.json"));
  std::map<std::string, std::vector<mock_funding>> history;
  for (const auto &[symbol, rows] : all.at(api).items())
    for (const auto &row : rows)
      history[symbol].push_back({row.at(0).get<std::int64_t>(), row.at(1).get<std::string>()});
  return history;
}

std::map<std::string, std::string> mock_exchange::apis() const {
  return nlohmann::json::parse(read_file(dir_.path() / "apis.json"))
      .get<std::map<std::string, std::string>>();
}

namespace {

/// Sends `count` requests, each set up by `prepare`, past the tool's HTTP
/// client, from one forked child that trusts the mock.
std::vector<raw_answer> send_each(std::size_t count,
                                  const std::function<void(curlpp::Easy &, std::size_t)> &prepare) {
  // Each answer framed with its status: bodies need not be text.
  const auto sent = mock_exchange::call_trusting_mock([&] {
    // Sets libcurl up inside the child and tears it down before the answers are returned to the
    // parent.
    const curlpp::Cleanup library;
    std::string answers;
    for (std::size_t i = 0; i < count; ++i) {
      // A new handle each time, so neither options nor an open connection carry over from the
      // request before.
      curlpp::Easy request;
      prepare(request, i);
      std::ostringstream received;
      request.setOpt(curlpp::options::WriteStream(&received));
      // Stays 0 if `perform` throws, which tells a failed transfer from an HTTP status.
      long status = 0;
      try {
        request.perform();
        status = curlpp::infos::ResponseCode::get(request);
      } catch (const curlpp::LibcurlRuntimeError &) {
        // A connection cut mid-body: status 0, the bytes that came.
      }
      const auto body = received.str();
      // A 200 with body "ok" is framed as "200 2\nok\n", the form `framed_records` takes apart in
      // the parent.
      answers += std::to_string(status) + " " + std::to_string(body.size()) + "\n" + body + "\n";
    }
    return answers;
  });
  std::vector<raw_answer> answers;
  // Answers come back in the order of the requests, so callers can match them by index.
  for (auto &[status, body] : framed_records(sent.value))
    answers.push_back({std::stol(status), std::move(body)});
  return answers;
}

} // namespace

std::vector<raw_answer> mock_exchange::get_each(const std::vector<std::string> &targets) const {
  return send_each(targets.size(), [&](curlpp::Easy &request, std::size_t i) {
    // The target is appended unchanged: it must begin with a slash and already be percent-encoded.
    request.setOpt(curlpp::options::Url("https://" + host_ + targets[i]));
  });
}

std::vector<raw_answer> mock_exchange::post_each(const std::string &path,
                                                 const std::vector<std::string> &bodies,
                                                 const std::string &content_type) const {
  return send_each(bodies.size(), [&](curlpp::Easy &request, std::size_t i) {
    request.setOpt(curlpp::options::Url("https://" + host_ + path));
    request.setOpt(curlpp::options::PostFields(bodies[i]));
    // Without a size libcurl measures the body with `strlen` and would stop at its first zero
    // byte.
    request.setOpt(curlpp::options::PostFieldSize(static_cast<long>(bodies[i].size())));
    request.setOpt(curlpp::options::HttpHeader({"Content-Type: " + content_type}));
  });
}

process_result mock_exchange::run_dozozur(const std::vector<std::string> &args,
                                          const process_options &options,
                                          const optional_terminal &terminal) const {
  return run_process(dozozur_with_hosts(host_, {}, args), options, terminal);
}

std::vector<std::string>
mock_exchange::dozozur_command(const std::vector<std::string> &args) const {
  // Returns the command without running it, for callers that start the process themselves; it
  // begins with `unshare`, not with the tool.
  return dozozur_with_hosts(host_, {}, args);
}

process_result mock_exchange::run_script(const std::string &script,
                                         const std::vector<std::string> &args) const {
  // Every host option at the mock, as run_dozozur sets them.
  std::string prelude = "dozozur() { \"$DOZOZUR_BINARY\"";
  // The host is passed as a quoted shell variable, not as its value, so the shell expands it from
  // the environment each time the function is called.
  for (const auto &argument : host_arguments("\"$DOZOZUR_HOST\""))
    prelude += " " + argument;
  prelude += " \"$@\"; }\n";
  // The last "sh" becomes $0, which makes the first of `args` the script's $1.
  std::vector<std::string> command{"sh", "-c", prelude + script, "sh"};
  command.insert(command.end(), args.begin(), args.end());
  return run_process(
      trusting_mock(command),
      {{}, {{"DOZOZUR_BINARY", dozozur_binary().string()}, {"DOZOZUR_HOST", host_}}});
}

process_result mock_exchange::run_dozozur_with_hosts(
    const std::string &host, const std::map<std::string, std::string> &other_hosts,
    const std::vector<std::string> &args, const process_options &options) {
  // Uses no host of an instance, so a test can direct the tool to several mocks or to an address
  // where none listens.
  return run_process(dozozur_with_hosts(host, other_hosts, args), options);
}

call_result mock_exchange::call_trusting_mock(const std::function<std::string()> &call) {
  const temp_dir capture;
  const auto value_path = capture.path() / "value";
  const auto out_path = capture.path() / "out";
  // Asked for before the fork: certificates first made in the child would be unknown to the
  // parent's statics, and the parent would make another set later.
  const auto ca = ca_certificate();

  // Text still buffered here would be copied into the child and written to its capture file as
  // well.
  std::cout.flush();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) fail_child("capture");
    // Replaces the descriptor itself, so writes that bypass `std::cout` are captured too.
    dup2(out, 1);
    // These three steps depend on their order: the namespace must be separate, and its mounts
    // private, before the bind, or the bind could spread to the rest of the machine.
    if (unshare(CLONE_NEWNS) != 0) fail_child("unshare");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail_child("private /");
    if (mount(ca.c_str(), SYSTEM_CA_BUNDLE, nullptr, MS_BIND, nullptr) != 0)
      fail_child("bind the CA");
    const std::string value = call();
    // The child's memory is lost when it exits, so the value travels by file, apart from the
    // captured output.
    write_file(value_path, value);
    // `_exit` does not flush streams, so buffered output would be lost without this. It also keeps
    // the child from running the destructors of the test's copied objects.
    std::cout.flush();
    _exit(0);
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only that error is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure just like a non-zero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the forked call failed: " + read_file(out_path));
  return {read_file(value_path), read_file(out_path)};
}

} // namespace zolvan::testing
