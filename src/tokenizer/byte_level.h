#pragma once
// The byte-level alphabet: a printable character for each of the 256 bytes
// (the GPT-2 byte-to-unicode table). Every user builds its own copy.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using ByteToUnicodeCp = std::array<uint32_t, 256>;
using ByteToUnicodeStr = std::array<std::string, 256>;

// Printable bytes map to themselves; the other 68, in byte order, to 256..323.
ByteToUnicodeCp build_byte_to_unicode_cp();
// The UTF-8 form of each table entry.
ByteToUnicodeStr build_byte_to_unicode_str(const ByteToUnicodeCp& table);
// The byte characters of every byte of `text`, concatenated; nothing validated.
std::string byte_level_encode(std::string_view text, const ByteToUnicodeStr& table);
