#pragma once

#include <functional>
#include <string>

namespace zolvan {
class exception;
}

namespace zolvan::console {

/// Prints the framed report of one error: banner with timestamp, message,
/// original message (if any) and trace.
void exception(const ::zolvan::exception &e, const std::string &context);

/// Runs `work` and reports the failure that leaves it: an error of the tool's
/// own gets `where` appended to its trace, any other standard exception
/// becomes one raised at `where`. Returns whether `work` ended normally.
bool run_reporting_failures(const char *where, const std::function<void()> &work);

} // namespace zolvan::console
