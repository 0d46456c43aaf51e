// The progress line: its text, when it is drawn, and use from many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/progress_tracker.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

ProgressCounts counts(uint64_t u, uint64_t d, uint64_t tu, uint64_t td) {
  ProgressCounts c;
  c.units = u;
  c.docs = d;
  c.expected_units = tu;
  c.expected_docs = td;
  return c;
}

ProgressRates rates(double units, double docs) {
  ProgressRates r;
  r.units_per_second = units;
  r.docs_per_second = docs;
  return r;
}

TEST(ProgressLine, Text) {
  struct Case {
    ProgressCounts c;
    ProgressRates r;
    std::string want;
  };
  const std::vector<Case> cases = {
      {counts(3, 600, 10, 900), rates(0.25, 10),
       "[t] files 3/10 (30.0%) docs 600/900 (0.0M) rate 0.25 c/s 0.01 kdoc/s ETA 00:00:30"},
      {counts(0, 0, 5, 0), rates(0, 0), "[t] files 0/5 (0.0%)"},
      {counts(7, 0, 0, 0), rates(3.5, 0), "[t] files 7 rate 3.50 c/s"},
      {counts(1, 2500000, 3, 0), rates(0, 4), "[t] files 1/3 (33.3%) docs 2500000 (2.5M) 0.00 kdoc/s"},
      {counts(2, 0, 2, 10), rates(1, 0), "[t] files 2/2 (100.0%) docs 0/10 (0.0M) rate 1.00 c/s"},
      // ETA by units once the documents are all done.
      {counts(1, 10, 4, 10), rates(0.5, 3), "[t] files 1/4 (25.0%) docs 10/10 (0.0M) rate 0.50 c/s "
                                            "0.00 kdoc/s ETA 00:00:06"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_progress_line("t", "files", c.c, c.r), c.want);

  EXPECT_EQ(format_eta(0.3), "00:00:00");
  EXPECT_EQ(format_eta(0.5), "00:00:01");
  EXPECT_EQ(format_eta(3661), "01:01:01");
  EXPECT_EQ(format_eta(100 * 3600.0), "100:00:00");
  EXPECT_EQ(format_eta(1e12), "596523:14:07");
  // An ETA of 0.3 s is positive and so shown, as zeros.
  EXPECT_EQ(format_progress_line("t", "files", counts(0, 0, 1, 0), rates(1 / 0.3, 0)),
            "[t] files 0/1 (0.0%) rate 3.33 c/s ETA 00:00:00");
}

TEST(ProgressLine, RatesAndEta) {
  // 10 units and 500 docs in the last 2 s.
  ProgressRates r = progress_rates(counts(30, 1500, 0, 0), 20, 1000, 2 * kSecond, 10 * kSecond);
  EXPECT_DOUBLE_EQ(r.units_per_second, 5);
  EXPECT_DOUBLE_EQ(r.docs_per_second, 250);
  // No progress since the sample: the average since the start instead.
  r = progress_rates(counts(30, 1500, 0, 0), 30, 1500, 2 * kSecond, 10 * kSecond);
  EXPECT_DOUBLE_EQ(r.units_per_second, 3);
  EXPECT_DOUBLE_EQ(r.docs_per_second, 150);
  r = progress_rates(counts(30, 1500, 0, 0), 30, 1500, 0, 10 * kSecond);
  EXPECT_DOUBLE_EQ(r.units_per_second, 3);
  r = progress_rates(counts(30, 1500, 0, 0), 0, 0, 0, 0);
  EXPECT_EQ(r.units_per_second, 0);
  EXPECT_EQ(r.docs_per_second, 0);

  // Documents decide while they are short of their total, then units.
  EXPECT_DOUBLE_EQ(progress_eta_seconds(counts(1, 100, 10, 300), rates(1, 10)), 20);
  EXPECT_DOUBLE_EQ(progress_eta_seconds(counts(1, 300, 10, 300), rates(1, 10)), 9);
  EXPECT_DOUBLE_EQ(progress_eta_seconds(counts(1, 100, 10, 300), rates(1, 0)), 9);
  EXPECT_EQ(progress_eta_seconds(counts(10, 0, 10, 0), rates(1, 0)), 0);
  EXPECT_EQ(progress_eta_seconds(counts(1, 0, 0, 0), rates(1, 0)), 0);
}

// A tracker on a hand-moved clock, drawing into a string.
struct FakeClock {
  std::atomic<int64_t> now{5 * kSecond};
  ProgressClock clock() {
    return [this] { return now.load(); };
  }
};

TEST(ProgressTracker, FinishOnAFreshTracker) {
  FakeClock time;
  std::ostringstream out;
  ProgressTracker tracker(5, "merging", 1000, "chunks", out, time.clock());
  tracker.finish();
  EXPECT_EQ(out.str(), "\r[merging] chunks 0/5 (0.0%)\n");
  tracker.finish();
  EXPECT_EQ(out.str(), "\r[merging] chunks 0/5 (0.0%)\n");
}

TEST(ProgressTracker, DrawsOncePerIntervalAndOnlyOnChange) {
  FakeClock time;
  std::ostringstream out;
  ProgressTracker tracker(10, "tokenizing", 1000, "files", out, time.clock());
  tracker.set_total_docs(900);

  time.now += 999 * kMs;
  tracker.add(1, 100);
  EXPECT_EQ(out.str(), "");  // the interval has not passed since construction

  time.now += 1 * kMs;  // 1 s since start: 1 unit and 100 docs per second
  tracker.add(0, 0);
  std::string want = "\r[tokenizing] files 1/10 (10.0%) docs 100/900 (0.0M) rate 1.00 c/s 0.10 kdoc/s ETA 00:00:08";
  EXPECT_EQ(out.str(), want);

  time.now += 4 * kSecond;
  tracker.add(0, 0);  // nothing changed: no line, though rates and ETA moved
  EXPECT_EQ(out.str(), want);

  time.now += 500 * kMs;
  tracker.add(2, 500);  // within the interval of the last attempt
  EXPECT_EQ(out.str(), want);

  time.now += 500 * kMs;  // 1 s after the last attempt: 2 units, 500 docs in it
  tracker.add(0, 0);
  const std::string second =
      "[tokenizing] files 3/10 (30.0%) docs 600/900 (0.0M) rate 2.00 c/s 0.50 kdoc/s ETA 00:00:01";
  want += "\r" + second;
  EXPECT_EQ(out.str(), want);

  // A shorter line blanks the rest of the longer one before it.
  tracker.set_total(0);
  tracker.set_total_docs(0);
  tracker.finish();
  // No time passed since the last attempt: the averages over 6 s.
  const std::string third = "[tokenizing] files 3 docs 600 (0.0M) rate 0.50 c/s 0.10 kdoc/s";
  want += "\r" + third + std::string(second.size() - third.size(), ' ') + "\n";
  EXPECT_EQ(out.str(), want);

  // After the line ended, a change opens a new one.
  time.now += 2 * kSecond;
  tracker.add(1, 0);
  want += "\r[tokenizing] files 4 docs 600 (0.0M) rate 0.50 c/s 0.07 kdoc/s";
  EXPECT_EQ(out.str(), want);
}

TEST(ProgressTracker, ZeroIntervalDrawsEveryChange) {
  FakeClock time;
  std::ostringstream out;
  ProgressTracker tracker(0, "scanning", 0, "files", out, time.clock());
  tracker.add(0, 0);
  tracker.add(0, 0);
  EXPECT_EQ(out.str(), "\r[scanning] files 0");
  time.now += 2 * kSecond;
  tracker.add(7, 0);
  EXPECT_EQ(out.str(), "\r[scanning] files 0\r[scanning] files 7 rate 3.50 c/s");
}

// A phase that stops early (a failure returns before finish) leaves no open
// line behind for the failure's message to be glued to.
TEST(ProgressTracker, AbandonedTrackerEndsItsOpenLine) {
  FakeClock time;
  std::ostringstream out;
  {
    ProgressTracker tracker(5, "merging", 0, "chunks", out, time.clock());
    tracker.add(1, 0);
  }
  EXPECT_EQ(out.str(), "\r[merging] chunks 1/5 (20.0%)\n");
  out.str("");
  {
    ProgressTracker finished(5, "merging", 0, "chunks", out, time.clock());
    finished.finish();
    ProgressTracker silent(5, "scanning", 1000, "files", out, time.clock());
    silent.add(1, 0);  // within its interval: never drawn
  }
  EXPECT_EQ(out.str(), "\r[merging] chunks 0/5 (0.0%)\n");
}

// An interval too long for the clock's arithmetic means "draw on finish
// only", never "draw every time".
TEST(ProgressTracker, LargestIntervalDrawsOnlyOnFinish) {
  FakeClock time;
  std::ostringstream out;
  ProgressTracker tracker(3, "processing", std::numeric_limits<uint64_t>::max(), "files", out,
                          time.clock());
  time.now += 1000 * kSecond;
  tracker.add(1, 0);
  tracker.add(1, 0);
  EXPECT_EQ(out.str(), "");
  tracker.finish();
  EXPECT_EQ(out.str(), "\r[processing] files 2/3 (66.7%) rate 0.00 c/s ETA 00:08:20\n");
}

TEST(ProgressTracker, ManyThreadsCountExactlyAndNeverInterleave) {
  std::ostringstream out;
  constexpr int kThreads = 8;
  constexpr int kAdds = 2000;
  ProgressTracker tracker(kThreads * kAdds, "processing", 0, "files", out, steady_clock_nanoseconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kAdds; ++j) tracker.add(1, 3);
    });
  }
  for (std::thread& t : threads) t.join();
  tracker.finish();

  const std::string text = out.str();
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  // Every drawn line is whole: "\r" then one line, padded with spaces only.
  std::string last;
  size_t pos = 0;
  while (pos < text.size()) {
    ASSERT_EQ(text[pos], '\r');
    const size_t next = text.find('\r', pos + 1);
    std::string line = text.substr(pos + 1, (next == std::string::npos ? text.size() : next) - pos - 1);
    ASSERT_EQ(line.rfind("[processing] files ", 0), 0u) << line;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    last = line;
    pos = next == std::string::npos ? text.size() : next;
  }
  const std::string total = std::to_string(kThreads * kAdds);
  EXPECT_EQ(last.rfind("[processing] files " + total + "/" + total + " (100.0%) docs " +
                           std::to_string(3 * kThreads * kAdds) + " (0.0M)",
                       0),
            0u)
      << last;
}

}  // namespace
