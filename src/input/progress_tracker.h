#pragma once
// One self-overwriting progress line on standard error, fed from any number
// of threads. The line's text is a pure function of the counters and the
// rates (format_progress_line), so it can be checked without a clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

// The four counters a line shows: done and expected units, done and expected
// documents (an expected total of 0 means none is known).
struct ProgressCounts {
  uint64_t units = 0;
  uint64_t docs = 0;
  uint64_t expected_units = 0;
  uint64_t expected_docs = 0;
};

struct ProgressRates {
  double units_per_second = 0;
  double docs_per_second = 0;
};

// Rates since the last sample (taken `since_sample_ns` ago, when the counters
// stood at `sample_units` and `sample_docs`); a rate that comes out 0, or any
// rate when no time passed since the sample, is the average since the start
// (`since_start_ns` ago), or 0 when no time passed at all.
ProgressRates progress_rates(const ProgressCounts& counts, uint64_t sample_units,
                             uint64_t sample_docs, int64_t since_sample_ns, int64_t since_start_ns);

// Seconds left: by documents while fewer than the expected total are done and
// they flow, else by units likewise, else 0.
double progress_eta_seconds(const ProgressCounts& counts, const ProgressRates& rates);

// "H:MM:SS" style, each part at least two digits: the ETA rounded to whole
// seconds (at most 2^31 - 1).
std::string format_eta(double seconds);

// The line without its leading "\r", e.g. "[tokenizing] files 3/10 (30.0%) docs
// 600/900 (0.0M) rate 0.25 c/s 0.01 kdoc/s ETA 00:00:30".
std::string format_progress_line(const std::string& label, const std::string& unit,
                                 const ProgressCounts& counts, const ProgressRates& rates);

// Monotonic clock reading in nanoseconds.
using ProgressClock = std::function<int64_t()>;

// Nanoseconds of the steady clock.
int64_t steady_clock_nanoseconds();

class ProgressTracker {
 public:
  // Draws to standard error with the steady clock.
  ProgressTracker(uint64_t total, const std::string& label, uint64_t interval_ms,
                  const std::string& unit);
  // Draws to `out` (which must outlive the tracker) with `clock`. An
  // interval beyond what the clock can count draws on finish only.
  ProgressTracker(uint64_t total, const std::string& label, uint64_t interval_ms,
                  const std::string& unit, std::ostream& out, ProgressClock clock);
  // Ends a line left open (a phase that stopped before finish, on a failure
  // or an exception), so that whatever is printed next starts on a line of
  // its own; draws nothing new.
  ~ProgressTracker();
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // Counts finished units and processed documents, then draws when due.
  void add(uint64_t units, uint64_t docs);
  // Sets the expected document total (0 for none).
  void set_total_docs(uint64_t docs);
  // Raises the expected unit total.
  void add_total(uint64_t units);
  // Sets the expected unit total (0 for none).
  void set_total(uint64_t units);
  // Draws a last line (when a counter changed) and ends the open line.
  void finish();

 private:
  // Draws at most once per interval unless forced, and only when a counter
  // changed since the last drawn line (or none was drawn yet).
  void maybe_print(bool force);

  const std::string label_;
  const std::string unit_;
  std::atomic<uint64_t> expected_units_;
  std::atomic<uint64_t> expected_docs_{0};
  const int64_t interval_ms_;
  std::atomic<uint64_t> units_done_{0};
  std::atomic<uint64_t> docs_done_{0};
  std::ostream& out_;
  const ProgressClock clock_;
  const int64_t start_time_;
  std::atomic<int64_t> last_check_time_;
  // Guarded by mutex_ from here on.
  int64_t last_sample_time_;
  uint64_t last_sample_units_ = 0;
  uint64_t last_sample_docs_ = 0;
  ProgressCounts printed_;
  size_t last_line_length_ = 0;
  bool printed_any_ = false;
  bool line_open_ = false;
  std::mutex mutex_;
};
