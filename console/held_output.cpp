/*
 * Puts the logs of parallel parties into one sequence. Making a turn points thread-local variables
 * at the party's stream, whose buffer writes to the run's log if the party is current and appends
 * to a string if not. Ending a turn moves `current_` on past ended parties and prints what each
 * one reached had held. The buffers take no lock themselves: writers must hold `stdout_mtx`.
 */
#include "console/held_output.hpp"

#include <streambuf>
#include <string>

#include "console/console.hpp"

namespace zolvan::console {

/// A party's log: passed on to the run's log while it is the party's turn,
/// kept until then.
class output_turns::party_buffer : public std::streambuf {
public:
  party_buffer(const output_turns &turns, std::size_t party) : turns_(turns), party_(party) {}

  bool live() const { return turns_.current_ == party_; }
  std::string held;

protected:
  std::streamsize xsputn(const char *bytes, std::streamsize count) override {
    if (live())
      run_log_stream().write(bytes, count);
    else
      held.append(bytes, static_cast<std::size_t>(count));
    return count;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

  int sync() override {
    if (live()) run_log_stream().flush();
    return 0;
  }

private:
  const output_turns &turns_;
  std::size_t party_;
};

namespace {

// The turn the calling thread holds, if any: its party's stream and place.
thread_local std::ostream *thread_stream = nullptr;
thread_local const output_turns *thread_turns = nullptr;
thread_local std::size_t thread_party = 0;

} // namespace

output_turns::output_turns(std::size_t parties) : ended_(parties, false) {
  for (std::size_t party = 0; party < parties; ++party) {
    buffers_.push_back(std::make_unique<party_buffer>(*this, party));
    streams_.push_back(std::make_unique<std::ostream>(buffers_.back().get()));
  }
}

output_turns::~output_turns() {
  const stdout_lock lock;
  // The current party's text went out when its turn came, and release skips an empty string, so
  // nothing prints twice.
  for (; current_ < buffers_.size(); ++current_)
    release(current_);
}

output_turns::turn::turn(output_turns &turns, std::size_t party) : turns_(turns), party_(party) {
  thread_stream = turns_.streams_.at(party).get();
  thread_turns = &turns_;
  thread_party = party;
}

output_turns::turn::~turn() {
  turns_.end(party_);
  thread_stream = nullptr;
  thread_turns = nullptr;
}

void output_turns::end(std::size_t party) {
  const stdout_lock lock;
  ended_.at(party) = true;
  // If party 1 ends while 0 runs, nothing moves. When 0 ends, 1 is printed and passed, then 2 is
  // printed and stays current if still running.
  while (current_ < buffers_.size() && ended_[current_]) {
    ++current_;
    if (current_ < buffers_.size()) release(current_);
  }
}

void output_turns::release(std::size_t party) {
  auto &held = buffers_[party]->held;
  if (held.empty()) return;
  run_log_stream() << held << std::flush;
  // Swapping gives the memory back, where clear() would usually keep it.
  std::string().swap(held);
}

std::ostream *held_log_stream() {
  return thread_stream;
}

bool log_output_held() {
  return thread_turns != nullptr && thread_turns->current_ != thread_party;
}

} // namespace zolvan::console
