#pragma once
// Numbers in settings text: the strict readers of command lines, where a bad
// number is an error, and the leading-number readers of ".env" values, where
// it keeps the earlier setting. Both jobs' command lines share these, so the
// settings library holds them.
//
// The counts are unsigned: the integer readers refuse a minus sign (strtoull
// would wrap "-1" to 2^64 - 1, asking for that many threads or tokens). A "+"
// sign and leading white space are accepted; they cannot change the value.

#include <cstdint>
#include <string>

// The whole text as one base-10 count: leading white space and one "+"
// allowed, at least one digit, no overflow, nothing after the digits (not even
// blanks or a NUL byte). On failure `value` is untouched. errno keeps its
// earlier value unless the conversion itself set it.
bool parse_u64_arg(const std::string& text, uint64_t& value);

// The base-10 count at the start of the text; whatever follows is ignored
// ("32k" gives 32). Fails, `value` untouched, when no digit was read, the
// number overflows 64 bits or it carries a minus sign. errno as above.
bool parse_u64_prefix(const std::string& text, uint64_t& value);

// The whole text as one floating number in any form strtod reads (decimal,
// hexadecimal, infinity, NaN; leading white space and a sign allowed). Fails,
// `value` untouched, when no number was read, strtod reports a range error
// (overflow or underflow) or anything follows the number. errno as above.
bool parse_double_arg(const std::string& text, double& value);

// The floating number at the start of the text, the rest ignored; fails as
// parse_double_arg does except that trailing text is allowed.
bool parse_double_prefix(const std::string& text, double& value);
