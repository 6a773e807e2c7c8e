#include "console/exception_report.hpp"

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/terminal_text.hpp"
#include "console/timestamp.hpp"

namespace zolvan::console {

void exception(const ::zolvan::exception &e, const std::string &context) {
  const stdout_lock lock;
  line_feed();
  bounded_print(" UNHANDLED EXCEPTION ", 1, WIDTH, {BG_RED, FG_BRIGHT_WHITE}, false, true);
  if (!context.empty()) log_stream() << " in " << context;
  log_stream() << " on " << local_timestamp() << ':';
  line_feed();

  // Both texts may carry what a venue sent: a page of megabytes, or bytes
  // that would drive the terminal.
  bounded_print(reported_text(e.what()), 2, WIDTH, {FG_BRIGHT_WHITE}, false, true);
  line_feed();

  if (!e.original_message.empty()) {
    line_feed();
    println("ORIGINAL MESSAGE:", 1);
    println(reported_text(e.original_message), 2);
  }
  line_feed();

  bounded_print("STACKTRACE:", 1, WIDTH, {}, false, true);
  line_feed();
  for (const auto &entry : e.trace) {
    bounded_print(entry, 2, WIDTH, {}, false, true);
    line_feed();
  }
  line_feed();
}

bool run_reporting_failures(const char *where, const std::function<void()> &work) {
  try {
    work();
    return true;
  } catch (::zolvan::exception &e) {
    e.trace.emplace_back(where);
    exception(e, "");
  } catch (const std::exception &e) {
    exception(::zolvan::exception(e.what(), where), "");
  }
  return false;
}

} // namespace zolvan::console
