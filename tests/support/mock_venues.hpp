#pragma once

#include <map>
#include <string>
#include <vector>

namespace zolvan::testing {

/// The tool's host options of every venue, each set to `host` unless
/// `other_hosts` names it ("--EG-okx-api" -> "127.0.0.1:PORT"): the venue
/// table's options, in its order, so a new venue's options come with its row.
std::vector<std::string> host_arguments(const std::string &host,
                                        const std::map<std::string, std::string> &other_hosts = {});

/// The store's number of the venue the tool names `name` ("okx"), and the
/// name of the venue of a stored number, from the venue table.
int exchange_number(const std::string &name);
std::string venue_name(int exchange);

/// Every venue's name, in the table's order.
std::vector<std::string> venue_names();

} // namespace zolvan::testing
