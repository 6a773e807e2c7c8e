#include "console/exception_report.hpp"

#include <iostream>
#include <mutex>

#include "commons/exception.hpp"
#include "console/console.hpp"
#include "console/timestamp.hpp"

namespace zolvan::console {

namespace {
void line_feed() {
  std::cout << '\n' << std::flush;
}
} // namespace

void exception(const ::zolvan::exception &e, const std::string &context) {
  std::lock_guard lock(stdout_mtx);
  line_feed();
  bounded_print(" UNHANDLED EXCEPTION ", 1, 96, {BG_RED, FG_BRIGHT_WHITE}, false, true);
  if (!context.empty()) std::cout << " in " << context;
  std::cout << " on " << local_timestamp() << ':';
  line_feed();

  bounded_print(e.what(), 2, 96, {FG_BRIGHT_WHITE}, false, true);
  line_feed();

  if (!e.original_message.empty()) {
    line_feed();
    println("ORIGINAL MESSAGE:", 1);
    println(e.original_message, 2);
  }
  line_feed();

  bounded_print("STACKTRACE:", 1, 96, {}, false, true);
  line_feed();
  for (const auto &entry : e.trace) {
    bounded_print(entry, 2, 96, {}, false, true);
    line_feed();
  }
  line_feed();
}

} // namespace zolvan::console
