/*
 * Reports progress as one rewritten terminal line. Threads call add() and the total setters, which
 * update atomic counters; maybe_print redraws at most once per interval under a mutex, using
 * progress_rates, progress_eta_seconds and format_progress_line. finish() forces a draw and ends
 * the line, and the destructor ends a line left open.
 */
#include "input/progress_tracker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// Truncating division: 1,999,999 ns gives 1 ms, so an interval passes only in whole milliseconds.
int64_t whole_milliseconds(int64_t from_ns, int64_t to_ns) { return (to_ns - from_ns) / 1000000; }

bool same_counts(const ProgressCounts& a, const ProgressCounts& b) {
  return a.units == b.units && a.docs == b.docs && a.expected_units == b.expected_units &&
         a.expected_docs == b.expected_docs;
}

}  // namespace

// Rate over the window since the last sample; counts below the sample give 0 rather than wrapping.
// A window without progress, or an empty window, falls back to the average since start. Example:
// units 500, sample 300, 2 s window give 100 units/s.
ProgressRates progress_rates(const ProgressCounts& counts, uint64_t sample_units,
                             uint64_t sample_docs, int64_t since_sample_ns, int64_t since_start_ns) {
  const double t = static_cast<double>(since_sample_ns) / 1e9;
  const double w = static_cast<double>(since_start_ns) / 1e9;
  const double units = static_cast<double>(counts.units);
  const double docs = static_cast<double>(counts.docs);
  ProgressRates rates;
  if (t > 0) {
    const uint64_t du = counts.units > sample_units ? counts.units - sample_units : 0;
    const uint64_t dd = counts.docs > sample_docs ? counts.docs - sample_docs : 0;
    rates.units_per_second = static_cast<double>(du) / t;
    rates.docs_per_second = static_cast<double>(dd) / t;
    if (rates.units_per_second == 0 && w > 0) rates.units_per_second = units / w;
    if (rates.docs_per_second == 0 && w > 0) rates.docs_per_second = docs / w;
  } else if (w > 0) {
    rates.units_per_second = units / w;
    rates.docs_per_second = docs / w;
  }
  return rates;
}

double progress_eta_seconds(const ProgressCounts& counts, const ProgressRates& rates) {
  // Docs take precedence while their total is set and not reached; units are used otherwise.
  // Example: 400 of 1000 docs at 50 docs/s gives 12 s. 0 means no estimate.
  if (counts.docs < counts.expected_docs && rates.docs_per_second > 0) {
    return static_cast<double>(counts.expected_docs - counts.docs) / rates.docs_per_second;
  }
  if (counts.expected_units != 0 && counts.units < counts.expected_units &&
      rates.units_per_second > 0) {
    return static_cast<double>(counts.expected_units - counts.units) / rates.units_per_second;
  }
  return 0;
}

std::string format_eta(double seconds) {
  // Rounds to the nearest second and clamps into [0, INT32_MAX] before converting. Example: 3725.4
  // s becomes 3725, shown as 01:02:05; hours may exceed two digits.
  const double rounded = seconds + 0.5;
  const int32_t s = rounded >= static_cast<double>(INT32_MAX) ? INT32_MAX
                    : rounded <= 0                            ? 0
                                                              : static_cast<int32_t>(rounded);
  std::ostringstream out;
  out << std::setfill('0') << std::setw(2) << s / 3600 << ':' << std::setw(2) << (s % 3600) / 60
      << ':' << std::setw(2) << s % 60;
  return out.str();
}

std::string format_progress_line(const std::string& label, const std::string& unit,
                                 const ProgressCounts& counts, const ProgressRates& rates) {
  std::ostringstream line;
  // The classic locale keeps '.' as the decimal point and prints integers without grouping,
  // whatever the global locale.
  line.imbue(std::locale::classic());
  line << std::fixed;
  line << '[' << label << "] " << unit << ' ' << counts.units;
  if (counts.expected_units != 0) {
    const double percent =
        static_cast<double>(counts.units) * 100.0 / static_cast<double>(counts.expected_units);
    line << '/' << counts.expected_units << " (" << std::setprecision(1) << percent << "%)";
  }
  // Shown once any doc is counted or a doc total is set; the figure in parentheses is docs in
  // millions.
  if (counts.docs != 0 || counts.expected_docs != 0) {
    line << " docs " << counts.docs;
    if (counts.expected_docs != 0) line << '/' << counts.expected_docs;
    line << " (" << std::setprecision(1) << static_cast<double>(counts.docs) / 1e6 << "M)";
  }
  if (rates.units_per_second > 0) {
    line << " rate " << std::setprecision(2) << rates.units_per_second << " c/s";
  }
  if (rates.docs_per_second > 0) {
    line << ' ' << std::setprecision(2) << rates.docs_per_second / 1000 << " kdoc/s";
  }
  const double eta = progress_eta_seconds(counts, rates);
  if (eta > 0) line << " ETA " << format_eta(eta);
  return line.str();
}

int64_t steady_clock_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressTracker::ProgressTracker(uint64_t total, const std::string& label, uint64_t interval_ms,
                                 const std::string& unit)
    : ProgressTracker(total, label, interval_ms, unit, std::cerr, steady_clock_nanoseconds) {}

ProgressTracker::ProgressTracker(uint64_t total, const std::string& label, uint64_t interval_ms,
                                 const std::string& unit, std::ostream& out, ProgressClock clock)
    : label_(label),
      unit_(unit),
      expected_units_(total),
      // Milliseconds are compared as signed nanosecond differences: cap the
      // interval there rather than let a huge one wrap to "always".
      interval_ms_(static_cast<int64_t>(
          std::min<uint64_t>(interval_ms, std::numeric_limits<int64_t>::max() / 1000000))),
      out_(out),
      clock_(std::move(clock)),
      start_time_(clock_()),
      last_check_time_(start_time_),
      last_sample_time_(start_time_) {}

// Ends a line that no forced print closed, so the next output starts on a fresh line.
ProgressTracker::~ProgressTracker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (line_open_) {
    out_ << '\n';
    out_.flush();
  }
}

void ProgressTracker::add(uint64_t units, uint64_t docs) {
  units_done_.fetch_add(units);
  docs_done_.fetch_add(docs);
  maybe_print(false);
}

void ProgressTracker::set_total_docs(uint64_t docs) { expected_docs_.store(docs); }

void ProgressTracker::add_total(uint64_t units) { expected_units_.fetch_add(units); }

void ProgressTracker::set_total(uint64_t units) { expected_units_.store(units); }

void ProgressTracker::finish() { maybe_print(true); }

void ProgressTracker::maybe_print(bool force) {
  const int64_t interval = interval_ms_;
  // An unlocked check first, so most add() calls return without taking the mutex.
  if (!force && whole_milliseconds(last_check_time_.load(), clock_()) < interval) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  // Another thread may have drawn while this one waited for the lock.
  if (!force && whole_milliseconds(last_check_time_.load(), now) < interval) return;
  last_check_time_.store(now);

  ProgressCounts counts;
  counts.units = units_done_.load();
  counts.docs = docs_done_.load();
  counts.expected_units = expected_units_.load();
  counts.expected_docs = expected_docs_.load();

  // Draws only when nothing was drawn yet or the counts changed since the last drawn line.
  if (!printed_any_ || !same_counts(counts, printed_)) {
    const ProgressRates rates = progress_rates(counts, last_sample_units_, last_sample_docs_,
                                               now - last_sample_time_, now - start_time_);
    const std::string line = format_progress_line(label_, unit_, counts, rates);
    // '\r' returns to the line start; trailing spaces erase what a longer previous line left.
    // Example: 60 then 55 characters add 5 spaces.
    out_ << '\r' << line;
    if (line.size() < last_line_length_) out_ << std::string(last_line_length_ - line.size(), ' ');
    out_.flush();
    printed_ = counts;
    last_line_length_ = line.size();
    printed_any_ = true;
    line_open_ = true;
  }
  // A forced call closes the line, so the next line drawn starts on a new line.
  if (force && line_open_) {
    out_ << '\n';
    out_.flush();
    line_open_ = false;
    last_line_length_ = 0;
  }
  // The sample moves on every check that passes the interval, drawn or not, so the next rate
  // covers only the time since now.
  last_sample_time_ = now;
  last_sample_units_ = counts.units;
  last_sample_docs_ = counts.docs;
}
