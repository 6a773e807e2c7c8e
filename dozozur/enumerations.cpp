#include "dozozur/enumerations.hpp"

#include <ostream>

namespace zolvan::dozozur {

std::ostream &operator<<(std::ostream &out, op value) {
  return out << static_cast<unsigned>(value);
}

std::ostream &operator<<(std::ostream &out, exchange value) {
  return out << static_cast<unsigned>(value);
}

const std::map<std::string, op> op_map{{"fundings", op::fundings}};
const std::vector<std::pair<std::string, exchange>> exchange_map{
    {"binance", exchange::binance}, {"okx", exchange::okx}, {"bybit", exchange::bybit}};

std::string_view exchange_name(exchange value) {
  switch (value) {
  case exchange::binance:
    return "binance";
  case exchange::okx:
    return "okx";
  case exchange::bybit:
    return "bybit";
  }
  return "";
}

} // namespace zolvan::dozozur
