#pragma once

namespace CLI {
class App;
}

namespace zolvan::fetcher {
class Binance;
}

namespace zolvan::dozozur {

inline constexpr const char *DEFAULT_LINEAR_API = "fapi.binance.com";
inline constexpr const char *DEFAULT_INVERSE_API = "dapi.binance.com";

/// Registers the tool's options, in help order, on `app`: all but the two
/// hosts write the option globals; the hosts write into `binance`.
void add_options(CLI::App &app, fetcher::Binance &binance);

} // namespace zolvan::dozozur
