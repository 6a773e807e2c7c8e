#pragma once

#include <string>

namespace zolvan::fetcher {

/// Appends `rate` in the shortest decimal form that reads back (strtod) as the
/// same double, always in plain notation: no exponent, however small or large
/// (1e-300 is written out in full). Zero, negative zero too, is "0"; an
/// infinity is "inf" or "-inf".
void append_exact_rate(std::string &out, double rate);

} // namespace zolvan::fetcher
