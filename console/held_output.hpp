#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

namespace zolvan::console {

/// The log output of work that runs side by side (each venue's fetch on a
/// thread of its own), printed as if the parties had run one after another
/// in their order: the first party's output is printed as it comes, a later
/// party's is held until every party before it has ended and printed, then
/// printed at once, and from there its output is printed as it comes. Every
/// line stays as its party wrote it, timestamp included, and the parties'
/// lines never mix. The held bytes live in memory: a party's output is its
/// log, not its data.
class output_turns {
public:
  explicit output_turns(std::size_t parties);
  /// Prints what is still held, in order: a party that never took its turn
  /// (its work did not start) holds nothing back from the rest.
  ~output_turns();
  output_turns(const output_turns &) = delete;
  output_turns &operator=(const output_turns &) = delete;

  /// For as long as it lives, the log output of the thread that made it (all
  /// that goes through console/) is party `party`'s; when it goes, the party
  /// has ended. One per party, each on its own thread.
  class turn {
  public:
    turn(output_turns &turns, std::size_t party);
    ~turn();
    turn(const turn &) = delete;
    turn &operator=(const turn &) = delete;

  private:
    output_turns &turns_;
    std::size_t party_;
  };

private:
  class party_buffer;
  friend bool log_output_held();
  /// Marks `party` ended and passes the turn on past every party that has.
  void end(std::size_t party);
  /// Prints `party`'s held bytes; the caller holds `stdout_mtx`.
  void release(std::size_t party);

  // Guarded by `stdout_mtx`, as every write to the log is.
  std::size_t current_ = 0; // the party whose output is printed as it comes
  std::vector<std::unique_ptr<party_buffer>> buffers_;
  std::vector<std::unique_ptr<std::ostream>> streams_;
  std::vector<bool> ended_;
};

/// Where the calling thread's log output goes: its party's stream while it
/// holds a turn, nothing otherwise.
std::ostream *held_log_stream();

/// Whether the calling thread's log output is being held: it writes nothing
/// to the terminal now. The caller holds `stdout_mtx`.
bool log_output_held();

} // namespace zolvan::console
