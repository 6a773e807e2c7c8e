#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fetch/contract_list.hpp"
#include "fetch/funding_row.hpp"
#include "support/raised.hpp"

namespace zolvan::fetcher {

/// A listed contract in a failed check's message, field by field.
inline void PrintTo(const listed_contract &contract, std::ostream *out) {
  const auto text = [](const std::optional<std::string> &value) {
    return value ? '"' + *value + '"' : std::string("NULL");
  };
  const auto &terms = contract.terms;
  *out << "{stopped " << contract.stopped << ", filters select " << contract.filters_select
       << ", perpetual " << terms.perpetual << ", base " << text(terms.base) << ", quote "
       << text(terms.quote) << ", settle " << text(terms.settle) << ", kind " << text(terms.kind)
       << ", interval ";
  if (terms.listed_interval_hours)
    *out << *terms.listed_interval_hours;
  else
    *out << "NULL";
  *out << ", status " << text(terms.status) << "}";
}

} // namespace zolvan::fetcher

namespace zolvan::testing {

// The tables the venues' reader tests share: what varies from venue to venue
// is the answers and how a reader is called, so each table is a list of
// cases and one loop checks it.

/// A funding page a venue reads, named for the trace, and the rows it holds.
struct page_case {
  std::string name;
  std::string body;
  std::vector<fetcher::funding_row> rows;
};

/// Checks that `read` (body -> rows) finds each case's rows.
template <class Read> void expect_pages(const std::vector<page_case> &cases, Read read) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.body), c.rows);
  }
}

/// Each contract of a list and whether it stopped trading.
using stopped_by_symbol = std::map<std::string, bool>;

inline stopped_by_symbol stopped_of(const fetcher::contract_list &listed) {
  stopped_by_symbol stopped;
  for (const auto &[symbol, contract] : listed)
    stopped.emplace(symbol, contract.stopped);
  return stopped;
}

/// A contract list a venue reads, the filters a run is given, and the
/// contracts they select with whether each stopped trading.
struct listing_case {
  std::string name;
  std::string body;
  std::set<std::string> filters;
  stopped_by_symbol listed;
};

/// Checks that `read` (body -> contract list) and the selection by each
/// case's filters list its contracts.
template <class Read> void expect_listings(const std::vector<listing_case> &cases, Read read) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stopped_of(fetcher::selected_contracts(read(c.body), c.filters)), c.listed);
  }
}

/// A contract list a venue reads and everything it says of each contract.
struct terms_case {
  std::string name;
  std::string body;
  fetcher::contract_list listed;
};

/// Checks that `read` (body -> contract list) lists each case's contracts.
template <class Read> void expect_terms(const std::vector<terms_case> &cases, Read read) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.body), c.listed);
  }
}

/// An answer a venue refuses and the message it is refused with.
struct wrong_answer {
  std::string body;
  std::string message;
};

/// Checks that `read` (body -> anything) fails each case with its message,
/// the body as original message, at `where` (see answer_failure).
template <class Read>
void expect_refusals(const std::vector<wrong_answer> &cases, const char *where, Read read) {
  for (const auto &c : cases)
    EXPECT_EQ(failure_of([&] { read(c.body); }), answer_failure(c.message, c.body, where))
        << c.body;
}

} // namespace zolvan::testing
