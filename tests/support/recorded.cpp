#include "support/recorded.hpp"

#include <filesystem>

#include "support/process.hpp"

namespace zolvan::testing {

std::string recorded_answer(const std::string &name) {
  return read_file(std::filesystem::path(TESTS_SOURCE_DIR) / "mock_exchange" / "recorded" / name);
}

} // namespace zolvan::testing
