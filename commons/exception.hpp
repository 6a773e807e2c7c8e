#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zolvan {

/// The one error type of the tool. `trace` lists the places the error passed
/// through, the raising place first; catch sites append their own location.
class exception : public std::runtime_error {
public:
  exception(const std::string &message, const std::string &where) : std::runtime_error(message) {
    if (!where.empty()) trace.push_back(where);
  }

  exception(const std::string &message, const std::string &original_message,
            const std::string &where)
      : exception(message, where) {
    this->original_message = original_message;
  }

  ~exception() override = default;

  std::vector<std::string> trace;
  std::string original_message;
};

} // namespace zolvan
