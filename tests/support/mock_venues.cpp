#include "support/mock_venues.hpp"

#include <stdexcept>

#include "venues/venue_table.hpp"

namespace zolvan::testing {

std::vector<std::string> host_arguments(const std::string &host,
                                        const std::map<std::string, std::string> &other_hosts) {
  std::vector<std::string> arguments;
  for (const auto &row : fetcher::venue_table())
    for (const auto &option : row.host_options) {
      const auto other = other_hosts.find(option.name);
      arguments.insert(arguments.end(),
                       {option.name, other == other_hosts.end() ? host : other->second});
    }
  return arguments;
}

int exchange_number(const std::string &name) {
  for (const auto &row : fetcher::venue_table())
    if (row.name == name) return static_cast<int>(row.exchange);
  throw std::out_of_range("no venue is named " + name);
}

std::string venue_name(int exchange) {
  return fetcher::venue_of(static_cast<dozozur::exchange>(exchange)).name;
}

std::vector<std::string> venue_names() {
  std::vector<std::string> names;
  for (const auto &row : fetcher::venue_table())
    names.emplace_back(row.name);
  return names;
}

} // namespace zolvan::testing
