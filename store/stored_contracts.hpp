#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commons/text_hash.hpp"
#include "store/database.hpp"

namespace zolvan::fetcher {

/// What the export and the audit read of one exchange's rows of the table
/// "contracts", which the fetch keeps: the symbols `--coins` selects and each
/// contract's unified symbol. A store without the table (one of an earlier
/// version) reads as holding no contract; the table is never made here, so
/// that an export or audit of a read-only store runs as ever.
class stored_contracts {
public:
  /// Reads the rows of `exchange`; failures throw at `where`.
  stored_contracts(Database &db, exchange exchange, const char *where);

  /// The stored symbols of the perpetuals whose base currency is one of
  /// `coins` (see is_one_of_coins); a symbol without a row is none of them.
  std::set<std::string> coin_symbols(const std::set<std::string> &coins) const;

  /// "BASE/QUOTE:SETTLE" of `symbol`'s contract; empty unless it has a row
  /// with its base, quote and settle currency all known.
  std::string_view unified_symbol(std::string_view symbol) const;

private:
  struct contract {
    bool perpetual;
    bool base_known;
    std::string base;
    std::string unified; // empty when not known
  };

  // Looked up once an exported row by the symbol's text as the row holds it.
  std::unordered_map<std::string, contract, commons::text_hash, std::equal_to<>> contracts_;
};

} // namespace zolvan::fetcher
