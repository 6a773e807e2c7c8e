#pragma once

#include <string>

namespace zolvan::testing {

// Answers that several suites have the mock send, and the messages the tool
// reports for them. A body is written as a report prints it: its lines wrap
// at a space past 96 bytes, each continued after a line feed and two spaces.

inline const std::string NO_FUNDINGS =
    "Binance API endpoint returned invalid response: missing or invalid 'fundings' field";
inline const std::string TYPE_NOT_STRING =
    "[json.exception.type_error.302] type must be string, but is number";

// Bodies of the mock's faults.
inline const std::string HTML_BODY =
    "<html><head><title>502 Bad Gateway</title></head><body>502 Bad Gateway</body></html>";
inline const std::string TOO_MANY_REQUESTS_BODY =
    R"({"code":-1003,"msg":"Too many requests; current limit of IP(127.0.0.1) is 2400 requests )"
    "per \n  "
    R"(minute. Please use WebSocket Streams for live updates to avoid polling the API."})";
inline const std::string OKX_TOO_MANY_REQUESTS_BODY =
    R"({"msg":"Too Many Requests","code":"50011"})";

// Recorded answers (tests/mock_exchange/recorded/) and their bodies.
inline const std::string OKX_UNKNOWN_INSTRUMENT = "okx_error_51001_unknown_instId_2026-09-26.json";
inline const std::string OKX_UNKNOWN_INSTRUMENT_BODY =
    R"({"code":"51001","data":[],"msg":"Instrument ID, Instrument ID code, or Spread ID doesn't )"
    "\n  exist.\"}";
inline const std::string BYBIT_SYMBOL_INVALID = "bybit_error_10001_symbol_invalid_2026-09-25.json";
inline const std::string BYBIT_SYMBOL_INVALID_BODY =
    R"({"retCode":10001,"retMsg":"params error: symbol )"
    "\n  "
    R"(invalid","result":{"category":"","list":[],"nextPageCursor":""},"retExtInfo":{},)"
    R"("time":1790320625451})";
inline const std::string BITGET_UNKNOWN_SYMBOL =
    "bitget_error_400_40034_unknown_symbol_unverified.json";
inline const std::string BITGET_UNKNOWN_SYMBOL_BODY =
    R"({"code":"40034","msg":"Parameter NOTACOINUSDT does not )"
    "\n  "
    R"(exist","requestTime":1790358274804,"data":null})";

inline const std::string GATE_CONTRACT_NOT_FOUND =
    "gate_error_400_CONTRACT_NOT_FOUND_unverified.json";
inline const std::string GATE_CONTRACT_NOT_FOUND_BODY = R"({"label":"CONTRACT_NOT_FOUND"})";
inline const std::string GATE_FROM_TOO_OLD =
    "gate_error_INVALID_PARAM_VALUE_from_beyond_180_days_unverified.json";
inline const std::string GATE_FROM_TOO_OLD_BODY =
    R"({"label":"INVALID_PARAM_VALUE","message":"from time exceeds 180-day limit"})";
// What the mock answers an address over Gate's limit.
inline const std::string GATE_TOO_MANY_REQUESTS_BODY =
    R"x({"label":"TOO_MANY_REQUESTS","message":"Request Rate Limit Exceeded (003)"})x";

} // namespace zolvan::testing
