#pragma once

#include <map>
#include <string>

namespace zolvan::http {

class connection_pool;

using string_map = std::map<std::string, std::string>;

/// What a request got back.
struct response {
  /// The HTTP status; 0 when no answer came.
  long status = 0;
  /// The body as received; "{}" when the transfer failed.
  std::string body;
  /// The transfer failed (refused, cut, TLS, stalled, timed out, too large):
  /// whatever part of an answer came is thrown away.
  bool transfer_failed = false;
};

/// One blocking GET of `url` with `parameters` appended as a query string (in
/// key order, each value percent-encoded as UTF-8 bytes, keys as they are)
/// and `headers` added, over a connection of `connections` to the URL's host
/// (a new one when it holds none); the body is returned as received,
/// whatever the status. A failed transfer prints the library's message where
/// the log goes and returns the body "{}": one that stalls (less than a
/// byte a second for 30 seconds), is not connected within 30 seconds or not
/// done within 120; one whose answer passes 64 MiB prints "Answer larger than
/// 64 MiB: transfer stopped" instead. So a caller must not hold
/// console::stdout_mtx.
response get(connection_pool &connections, const std::string &url, const string_map &parameters,
             const string_map &headers);

/// One blocking POST of `body` to `url` with `headers` added, over a
/// connection of `connections`, failing as `get` does.
response post(connection_pool &connections, const std::string &url, const std::string &body,
              const string_map &headers);

} // namespace zolvan::http
