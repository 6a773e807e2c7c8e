#include "dozozur/options.hpp"

#include <cctype>
#include <ostream>

#include "dozozur/datetime.hpp"

namespace zolvan::dozozur {

std::ostream &operator<<(std::ostream &out, op value) {
  return out << static_cast<unsigned>(value);
}

std::ostream &operator<<(std::ostream &out, exchange value) {
  return out << static_cast<unsigned>(value);
}

const std::map<std::string, op> op_map{{"fundings", op::fundings}};
const std::map<std::string, exchange> exchange_map{{"binance", exchange::binance}};

std::set<op> ops;
op exp{};
std::string exp_path;
std::set<exchange> exchanges;
std::set<std::string> symbols;
commons::time_point period_start{};
commons::time_point period_end{};
std::filesystem::path path{"./dozozur.db"};

std::string lowercase_parser_t::operator()(std::string text) const {
  for (auto &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::function<bool(const std::vector<std::string> &)>
datetime_parser_t::operator()(commons::time_point &tp) const {
  return [&tp](const std::vector<std::string> &values) {
    if (values.empty() || values.front().empty()) return false;
    const auto parsed = parse_datetime(values.front());
    if (!parsed) return false;
    tp = *parsed;
    return true;
  };
}

} // namespace zolvan::dozozur
