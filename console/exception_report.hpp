#pragma once

#include <string>

namespace zolvan {
class exception;
}

namespace zolvan::console {

/// Prints the framed report of one error: banner with timestamp, message,
/// original message (if any) and trace.
void exception(const ::zolvan::exception &e, const std::string &context);

} // namespace zolvan::console
