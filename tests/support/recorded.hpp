#pragma once

#include <string>

namespace zolvan::testing {

/// An answer a venue really sent, or its documentation shows, as kept in
/// tests/mock_exchange/recorded/ (its PROVENANCE.md says which).
std::string recorded_answer(const std::string &name);

} // namespace zolvan::testing
