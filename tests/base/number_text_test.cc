/*
 * Checks the number parsers: the strict forms take one whole value, the prefix forms take a
 * leading value and ignore the rest, and every refusal leaves the output untouched. The sign,
 * range and errno cases are checked as well.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>

namespace {

// A value that no case expects, so any write to the output on failure shows up.
constexpr uint64_t kUntouched = 12345;

// Leading whitespace and a plus sign are accepted, and leading zeros still read as decimal.
TEST(ParseU64Arg, AcceptsOneWholeCount) {
  const struct {
    std::string text;
    uint64_t want;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"  42", 42},
      {"\t9", 9},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    uint64_t v = kUntouched;
    EXPECT_TRUE(parse_u64_arg(c.text, v)) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(ParseU64Arg, RefusesAndLeavesValueUntouched) {
  // Trailing text, hex, fractions, doubled signs and any minus sign are refused, even "-0", along
  // with 2^64 and a NUL inside the text.
  const std::string cases[] = {
      "", "7 ", " ", "-", "+", "abc", "7x", "0x10", "1.5", "++1", "+-1",
      "-1", "-0", " -5", "-18446744073709551615",  // a minus sign would wrap
      "18446744073709551616",                      // 2^64: range error
      std::string("7\0" "8", 3),                   // embedded NUL is trailing text
  };
  for (const auto& text : cases) {
    uint64_t v = kUntouched;
    EXPECT_FALSE(parse_u64_arg(text, v)) << text;
    EXPECT_EQ(v, kUntouched) << text;
  }
}

// The prefix form stops at the first character that is not a digit: "1.9" gives 1. A leading minus
// or an overflow still fails.
TEST(ParseU64Prefix, TakesTheLeadingCount) {
  const struct {
    std::string text;
    bool ok;
    uint64_t want;
  } cases[] = {
      {"32k", true, 32},     {"  8 MiB", true, 8},       {"+3", true, 3},
      {"1.9", true, 1},      {"abc", false, kUntouched}, {"", false, kUntouched},
      {"-1", false, kUntouched}, {" -7x", false, kUntouched},
      {"99999999999999999999", false, kUntouched},
  };
  for (const auto& c : cases) {
    uint64_t v = kUntouched;
    EXPECT_EQ(parse_u64_prefix(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

// The strict double form refuses even trailing whitespace, while the prefix form accepts it. Hex
// floats pass both, and overflow or underflow fails both without writing the output.
TEST(ParseDouble, StrictAndLeadingForms) {
  const struct {
    std::string text;
    bool strict_ok;
    bool prefix_ok;
    double want;  // of the prefix form; the strict one agrees when it passes
  } cases[] = {
      {"0.5", true, true, 0.5},
      {" -0.25", true, true, -0.25},
      {"0x1p-1", true, true, 0.5},
      {"1e0", true, true, 1.0},
      {"0.5x", false, true, 0.5},
      {"0.5 ", false, true, 0.5},
      {"", false, false, 9.0},
      {"abc", false, false, 9.0},
      {"1e999", false, false, 9.0},   // overflow
      {"1e-400", false, false, 9.0},  // underflow
  };
  for (const auto& c : cases) {
    double strict = 9.0;
    double prefix = 9.0;
    EXPECT_EQ(parse_double_arg(c.text, strict), c.strict_ok) << c.text;
    EXPECT_EQ(parse_double_prefix(c.text, prefix), c.prefix_ok) << c.text;
    EXPECT_EQ(prefix, c.want) << c.text;
    EXPECT_EQ(strict, c.strict_ok ? c.want : 9.0) << c.text;
  }
  // Infinity and NaN spelled as words are accepted by the strict form.
  double v = 0;
  EXPECT_TRUE(parse_double_arg("inf", v));
  EXPECT_TRUE(std::isinf(v));
  EXPECT_TRUE(parse_double_arg("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(NumberText, KeepsErrnoUnlessTheConversionSetIt) {
  uint64_t v = 0;
  double d = 0;
  // Setting errno first shows whether a parse overwrites it. Success and a refused minus sign both
  // leave it as it was.
  errno = EINVAL;
  EXPECT_TRUE(parse_u64_arg("5", v));
  EXPECT_TRUE(parse_double_prefix("5", d));
  EXPECT_FALSE(parse_u64_arg("-1", v));
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // An overflow is the case that leaves ERANGE in errno.
  EXPECT_FALSE(parse_u64_arg("99999999999999999999", v));
  EXPECT_EQ(errno, ERANGE);
}

}  // namespace
