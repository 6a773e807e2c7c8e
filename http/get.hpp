#pragma once

#include <map>
#include <string>

namespace zolvan::http {

class connection_pool;

using string_map = std::map<std::string, std::string>;

/// One blocking GET of `url` with `parameters` appended as a query string (in
/// key order, each value percent-encoded as UTF-8 bytes, keys as they are)
/// and `headers` added, over a connection of `connections` to the URL's host
/// (a new one when it holds none); returns the body as received,
/// whatever the status. A failed transfer, or one that stalls (less than a
/// byte a second for 30 seconds), prints the library's message on standard
/// output and returns "{}"; so a caller must not hold console::stdout_mtx.
std::string get(connection_pool &connections, const std::string &url, const string_map &parameters,
                const string_map &headers);

} // namespace zolvan::http
