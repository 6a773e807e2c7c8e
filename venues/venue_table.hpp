#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commons/enumerations.hpp"
#include "fetch/api_fetch.hpp"

namespace zolvan::http {
class connection_pool;
} // namespace zolvan::http

namespace zolvan::fetcher {

/// A command-line option that sets one host of a venue.
struct host_option {
  const char *name;         // "--EG-okx-api"
  const char *description;  // "OKX API host"; the help adds the default
  const char *default_host; // "www.okx.com"
};

/// One venue as the run sees it: everything outside the venue's own files
/// that names it.
struct venue {
  dozozur::exchange exchange;            // the number the store keeps
  const char *name;                      // on the command line, in the logs and the export
  std::vector<host_option> host_options; // in help order
  /// Its APIs in the order a run fetches them, at `hosts` (its host options'
  /// values, in their order).
  std::vector<funding_api> (*apis)(const std::vector<std::string> &hosts,
                                   http::connection_pool &connections);
};

/// Every venue, in the order a run takes them and the help lists them.
const std::vector<venue> &venue_table();

/// The row of `exchange`.
const venue &venue_of(dozozur::exchange exchange);

/// Each venue's hosts, as its host options set them.
using venue_hosts = std::map<dozozur::exchange, std::vector<std::string>>;

/// Every venue's default hosts.
venue_hosts default_hosts();

} // namespace zolvan::fetcher

namespace zolvan::dozozur {

/// Command-line names of the exchanges, lower case, in the table's order.
extern const std::vector<std::pair<std::string, exchange>> exchange_map;

} // namespace zolvan::dozozur
