/*
 * Prints enumerators as decimal numbers by widening them to unsigned first, so exchange::okx gives
 * 2.
 */
#include "commons/enumerations.hpp"

#include <ostream>

namespace zolvan::dozozur {

std::ostream &operator<<(std::ostream &out, op value) {
  return out << static_cast<unsigned>(value);
}

std::ostream &operator<<(std::ostream &out, exchange value) {
  return out << static_cast<unsigned>(value);
}

} // namespace zolvan::dozozur
