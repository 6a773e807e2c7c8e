#include "store/stored_contracts.hpp"

#include <utility>

#include "commons/symbol_filter.hpp"
#include "store/statement.hpp"

namespace zolvan::fetcher {

namespace {

constexpr const char *SELECT_CONTRACTS =
    "SELECT \"symbol\",\"perpetual\",\"base\",\"quote\",\"settle\" FROM \"contracts\" WHERE "
    "\"exchange\"=:exchange;";

} // namespace

stored_contracts::stored_contracts(Database &db, exchange exchange, const char *where) {
  if (!table_exists(db, "contracts", where)) return;
  statement query(db, SELECT_CONTRACTS, where);
  query.bind(":exchange", static_cast<int>(exchange));
  while (query.step()) {
    contract row{
        query.column_int(1) == 1, !query.column_is_null(2), std::string(query.column_text(2)), {}};
    if (row.base_known && !query.column_is_null(3) && !query.column_is_null(4))
      row.unified = row.base + "/" + std::string(query.column_text(3)) + ":" +
                    std::string(query.column_text(4));
    contracts_.insert_or_assign(std::string(query.column_text(0)), std::move(row));
  }
}

std::set<std::string> stored_contracts::coin_symbols(const std::set<std::string> &coins) const {
  std::set<std::string> selected;
  for (const auto &[symbol, contract] : contracts_)
    if (contract.perpetual && contract.base_known && is_one_of_coins(contract.base, coins))
      selected.insert(symbol);
  return selected;
}

std::string_view stored_contracts::unified_symbol(std::string_view symbol) const {
  const auto found = contracts_.find(symbol);
  return found == contracts_.end() ? std::string_view{} : found->second.unified;
}

} // namespace zolvan::fetcher
