/*
 * Exercises the page-level Parquet decoding routines on hand-built byte strings and on output from
 * Python tools. The routines covered are the snappy decompressor, decompress_page with its codec
 * dispatch and size checks, the RLE/bit-packed hybrid decoder with its incremental cursor, the
 * definition-level readers for data pages v1 and v2, and decode_page_values with plain and
 * dictionary encodings. Small helpers wrap each routine so a table of cases can compare either the
 * produced output or the exact error text. page_values builds the level stream and an indexed
 * dictionary before every call, so each value case goes through the same level and dictionary path
 * a reader uses.
 */
#include "input/parquet_page_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "input/snappy.h"
#include "support/parquet_file_builder.h"
#include "support/parquet_fixture_cache.h"
#include "support/test_files.h"

namespace {

// Views the string's bytes as uint8_t without copying, so the pointer is valid only while that
// string lives; callers keep the string in a named variable across the call.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Records one snappy_decompress call: out is filled only on success and err only on failure, so a
// table row compares whichever one applies.
struct SnappyResult {
  bool ok;
  std::string out;
  std::string err;
};

// The default cap of 1 << 30 bytes lets every table row decode unless a caller passes a smaller
// one; the output vector is turned into a string so mismatches print readably.
SnappyResult snappy(const std::string& in, uint64_t max_output = uint64_t{1} << 30) {
  std::vector<uint8_t> out;
  SnappyResult r{false, "", ""};
  // err is passed straight through, so a failing call leaves the decoder's message in r.err and
  // r.out stays empty.
  r.ok = snappy_decompress(bytes_of(in), in.size(), max_output, out, r.err);
  if (r.ok) r.out = as_string(out);
  return r;
}

TEST(Snappy, ElementsAndTheirFailures) {
  struct Case {
    std::string in;
    std::string out_or_err;
    bool ok;
  };
  // Each row either decodes to the given text or fails with exactly the given message; the first
  // rows cover literals and each copy form, and the rest cut short or corrupt one element at a
  // time.
  const Case cases[] = {
      {std::string("\x00", 1), "", true},
      {std::string("\x03\x08" "abc", 5), "abc", true},
      // Offset equal to the output so far starts at byte 0; offset 1 repeats.
      {std::string("\x07\x08" "abc" "\x01\x03", 7), "abcabca", true},
      {std::string("\x0b\x00" "a" "\x19\x01", 5), "aaaaaaaaaaa", true},
      {std::string("\x0a\x04" "ab" "\x1e\x02\x00", 7), "ababababab", true},
      {std::string("\x0a\x04" "ab" "\x1f\x02\x00\x00\x00", 9), "ababababab", true},
      {"", "invalid snappy varint length", false},
      {std::string("\x80", 1), "invalid snappy varint length", false},
      {std::string("\x05\xf4\x01", 3), "invalid snappy literal length", false},
      {std::string("\x05\xfc\xff\xff\xff\xff" "ab", 8), "truncated snappy literal", false},
      {std::string("\x05\x10" "ab", 4), "truncated snappy literal", false},
      {std::string("\x05\x00" "a" "\x01", 4), "truncated snappy copy(1)", false},
      {std::string("\x05\x00" "a" "\x02\x01", 5), "truncated snappy copy(2)", false},
      {std::string("\x05\x00" "a" "\x03\x01\x00\x00", 7), "truncated snappy copy(4)", false},
      {std::string("\x05\x00" "a" "\x01\x00", 5), "invalid snappy copy offset", false},
      {std::string("\x05\x00" "a" "\x01\x02", 5), "invalid snappy copy offset", false},
      {std::string("\x02\x00" "a", 3), "snappy output length mismatch", false},
      // Output may never pass the preamble, even for a moment.
      {std::string("\x01\x04" "ab", 4), "snappy output length mismatch", false},
  };
  for (const Case& c : cases) {
    const SnappyResult r = snappy(c.in);
    // Streaming out_or_err on a mismatch identifies the failing row, since rows carry no names.
    EXPECT_EQ(r.ok, c.ok) << c.out_or_err;
    EXPECT_EQ(c.ok ? r.out : r.err, c.out_or_err);
  }
  // A preamble beyond what the caller allows, or beyond what the input could
  // ever expand to, fails before any output is reserved.
  EXPECT_EQ(snappy(std::string("\x0a\x04" "ab" "\x1e\x02\x00", 7), 9).err,
            "snappy output length mismatch");
  EXPECT_EQ(snappy(std::string("\xff\xff\xff\xff\x0f\x00" "a", 7)).err,
            "snappy output length mismatch");
}

// Checks the decoder against a real encoder: pyarrow compresses generated data, and the result
// must decode byte for byte.
TEST(Snappy, DecodesPyarrowOutput) {
  if (!parquet_test::have_pyarrow()) GTEST_SKIP() << "pyarrow is not available";
  vornix_test::TempDir tmp;
  const std::string raw = tmp.file("raw"), packed = tmp.file("packed");
  // A seeded random choice among repeated words and all 256 single bytes mixes long repeats with
  // literal stretches; 60000 pieces of up to 90 repeats give an input of several megabytes. Both
  // paths are single-quoted for the shell.
  const std::string cmd =
      "python3 -c \"import sys, random, pyarrow as pa\n"
      "random.seed(5)\n"
      "words = [b'token', b'snappy', b'\\xc3\\xa9t\\xc3\\xa9', b' ', b'\\n'] + [bytes([i]) for i in range(256)]\n"
      "data = b''.join(random.choice(words) * random.randint(1, 90) for _ in range(60000))\n"
      "open(sys.argv[1], 'wb').write(data)\n"
      "open(sys.argv[2], 'wb').write(pa.compress(data, codec='snappy', asbytes=True))\" '" +
      raw + "' '" + packed + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string expected = vornix_test::read_file(raw);
  const SnappyResult r = snappy(vornix_test::read_file(packed));
  ASSERT_TRUE(r.ok) << r.err;
  // EXPECT_TRUE on == keeps a mismatch from printing both large strings.
  EXPECT_TRUE(r.out == expected);
}

// Gzip pages (codec 2) must inflate to exactly the size that the page declares.
TEST(DecompressPage, GzipIsBoundByTheDeclaredSize) {
  vornix_test::TempDir tmp;
  const std::string one = tmp.file("one.gz"), two = tmp.file("two.gz");
  // The second file appends a second gzip member and junk after the first; both files must yield
  // the first member's 50000 bytes, so the trailing member and junk neither add bytes nor cause an
  // error.
  const std::string cmd =
      "python3 -c \"import sys, gzip\n"
      "data = b'gzip page ' * 5000\n"
      "open(sys.argv[1], 'wb').write(gzip.compress(data))\n"
      "open(sys.argv[2], 'wb').write(gzip.compress(data) + gzip.compress(b'second') + b'junk')\" '" +
      one + "' '" + two + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const std::string& path : {one, two}) {
    const std::string in = vornix_test::read_file(path);
    std::vector<uint8_t> out;
    std::string err;
    ASSERT_TRUE(decompress_page(2, bytes_of(in), in.size(), 50000, out, err)) << err;
    EXPECT_EQ(out.size(), 50000u);
    EXPECT_EQ(as_string(out).substr(0, 10), "gzip page ");
    // Sizes off by one and a size far too large all give the same mismatch message; 1 << 29 stays
    // below the size that trips the too-large check at the end, so it reaches inflation.
    for (const uint64_t wrong : {uint64_t{0}, uint64_t{49999}, uint64_t{50001}, uint64_t{1} << 29}) {
      EXPECT_FALSE(decompress_page(2, bytes_of(in), in.size(), wrong, out, err));
      EXPECT_EQ(err, "decompressed parquet page size mismatch");
    }
    // Half the stream ends inflation early, which is reported as an inflate failure rather than as
    // a size mismatch.
    EXPECT_FALSE(decompress_page(2, bytes_of(in), in.size() / 2, 50000, out, err));
    EXPECT_EQ(err, "gzip inflate failed");
  }
  // A zlib-wrapped stream is not accepted under the gzip codec.
  const std::string zlib_not_gzip("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(decompress_page(2, bytes_of(zlib_not_gzip), zlib_not_gzip.size(), 0, out, err));
  EXPECT_EQ(err, "gzip inflate failed");
  // Unsupported codecs fail before any data is read; known Parquet codec numbers are named in the
  // message, and unknown ones such as -3 are only printed.
  EXPECT_FALSE(decompress_page(7, bytes_of(zlib_not_gzip), 1, 0, out, err));
  EXPECT_EQ(err, "unsupported parquet codec: LZ4_RAW (7)");
  EXPECT_FALSE(decompress_page(-3, bytes_of(zlib_not_gzip), 1, 0, out, err));
  EXPECT_EQ(err, "unsupported parquet codec: -3");
  // The size guard fires before codec 1 touches the one-byte input.
  EXPECT_FALSE(decompress_page(1, bytes_of(zlib_not_gzip), 1, (uint64_t{1} << 30) + 1, out, err));
  EXPECT_EQ(err, "parquet page is too large");
}

// The table drives decode_rle_bitpacked(data, size, bit width, count, values, err).
TEST(RleBitPacked, RunsAndTheirFailures) {
  struct Case {
    std::string data;
    uint32_t width;
    uint64_t count;
    std::vector<uint32_t> values;  // empty with a message: failure
    std::string err;
  };
  // Width 0 needs no bytes and yields count zeros; count 0 reads nothing even at width 3. The
  // failure rows cover missing or invalid run headers and runs whose bytes end early. Width 33 is
  // refused outright, while width 32 gets as far as reading the run.
  const Case cases[] = {
      {"", 0, 3, {0, 0, 0}, ""},
      {"", 3, 0, {}, ""},
      // RLE run cut to the count; the value is taken as stored.
      {std::string("\x0a\xc8", 2), 3, 3, {200, 200, 200}, ""},
      // Three groups of width 1 (24 values in 3 bytes), 20 wanted.
      {std::string("\x07\xff\x00\x0f", 4), 1, 20,
       {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, ""},
      // Width 3: values 0..7 packed lowest bit first.
      {std::string("\x03\x88\xc6\xfa", 4), 3, 8, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
      // A zero-length run, then an RLE run of 2.
      {std::string("\x00\x05\x04\x05", 4), 8, 2, {5, 5}, ""},
      {"", 1, 1, {}, "invalid rle/bitpacked header"},
      {std::string("\x80", 1), 1, 1, {}, "invalid rle/bitpacked header"},
      {std::string("\x02\x01", 2), 1, 2, {}, "invalid rle/bitpacked header"},
      {std::string("\x02", 1), 9, 1, {}, "truncated rle run"},
      {std::string("\x03", 1), 1, 1, {}, "truncated bit-packed run"},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x00", 10), 32, 1, {},
       "truncated bit-packed run"},
      {"x", 33, 1, {}, "unsupported bit width in rle/bitpacked stream"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> values;
    std::string err;
    const bool ok =
        decode_rle_bitpacked(bytes_of(c.data), c.data.size(), c.width, c.count, values, err);
    // A row succeeds exactly when it carries no error text.
    EXPECT_EQ(ok, c.err.empty()) << c.err;
    if (ok) {
      EXPECT_EQ(values, c.values);
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
}

// Expands a ParquetLevels view back into plain numbers with the same decoder, failing the test if
// the view does not decode.
std::vector<uint32_t> expand(const ParquetLevels& levels) {
  std::vector<uint32_t> values;
  std::string err;
  EXPECT_TRUE(decode_rle_bitpacked(levels.data, levels.length, levels.bit_width, levels.count,
                                   values, err))
      << err;
  return values;
}

// Version 1 levels sit behind a 4-byte length inside the page at pos, while version 2 levels are a
// bare section whose size is given by the caller.
TEST(ParquetLevels, VersionOneAndTwo) {
  ParquetLevels levels;
  std::string err;
  uint64_t pos = 2;
  // Two filler bytes before the levels and a trailing "rest" check that decoding starts at pos and
  // stops at the stated length.
  const std::string page("xx\x02\x00\x00\x00\x06\x01" "rest", 12);
  // Arguments after pos are the maximum level 1, encoding 3 (RLE) and 3 values.
  ASSERT_TRUE(decode_levels_v1(bytes_of(page), page.size(), pos, 1, 3, 3, levels, err)) << err;
  EXPECT_EQ(expand(levels), (std::vector<uint32_t>{1, 1, 1}));
  // pos moves 6 bytes, past the 4-byte length and the payload it names.
  EXPECT_EQ(pos, 8u);
  pos = 2;
  // With maximum level 0 the page holds no level bytes, so nothing is consumed and every level is
  // 0.
  ASSERT_TRUE(decode_levels_v1(bytes_of(page), page.size(), pos, 0, 4, 2, levels, err));
  EXPECT_EQ(expand(levels), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(pos, 2u);

  struct Case {
    std::string data;
    int32_t encoding;
    std::string err;
  };
  // Only RLE (3) is accepted; both a length field cut short and a length larger than the remaining
  // bytes fail.
  const Case cases[] = {
      {std::string("\x02\x00\x00\x00\x06\x01", 6), 4,
       "unsupported parquet level encoding in data page v1: BIT_PACKED (4)"},
      {std::string("\x02\x00\x00\x00\x06\x01", 6), 1,
       "unsupported parquet level encoding in data page v1: 1"},
      {std::string("\x02\x00\x00", 3), 3, "truncated parquet level length"},
      {std::string("\x09\x00\x00\x00\x06\x01", 6), 3, "truncated parquet level payload"},
  };
  for (const Case& c : cases) {
    pos = 0;
    EXPECT_FALSE(decode_levels_v1(bytes_of(c.data), c.data.size(), pos, 1, c.encoding, 5,
                                  levels, err));
    EXPECT_EQ(err, c.err);
  }
  const std::string section("\x04\x02", 2);
  decode_levels_v2(bytes_of(section), section.size(), 2, 2, levels);
  EXPECT_EQ(expand(levels), (std::vector<uint32_t>{2, 2}));
  // A null, empty section still yields count levels, all 0.
  decode_levels_v2(nullptr, 0, 0, 2, levels);
  EXPECT_EQ(expand(levels), (std::vector<uint32_t>{0, 0}));
}

// An RLE run is one piece however long it is; bit-packed values come one
// at a time; a piece is never longer than asked for.
TEST(RleBitPacked, CursorHandsOutRunsWhole) {
  // RLE run of 2^40 ones (width 1), then a bit-packed group 1,0,1,1,0,0,0,0.
  std::string data = std::string("\x80\x80\x80\x80\x80\x40\x01", 7) + "\x03\x0d";
  RleBitPackedCursor cursor;
  std::string err;
  // The count covers the whole RLE run plus five of the eight packed values, so the last three
  // packed values are never handed out.
  const uint64_t count = (uint64_t{1} << 40) + 5;
  ASSERT_TRUE(start_rle_bitpacked(bytes_of(data), data.size(), 1, count, cursor, err));
  RleBitPackedPiece piece;
  ASSERT_TRUE(next_rle_bitpacked(cursor, 100, piece, err)) << err;
  EXPECT_EQ(piece.count, 100u);
  EXPECT_EQ(piece.value, 1u);
  // Asking for more than the run holds returns only the run's remainder in one piece: 2^40 - 100 =
  // 1099511627676 values.
  ASSERT_TRUE(next_rle_bitpacked(cursor, count, piece, err)) << err;
  EXPECT_EQ(piece.count, (uint64_t{1} << 40) - 100);
  std::vector<uint32_t> rest;
  // values_left counts down what the cursor may still hand out, so the loop ends after the five
  // packed values.
  while (cursor.values_left > 0) {
    ASSERT_TRUE(next_rle_bitpacked(cursor, cursor.values_left, piece, err)) << err;
    EXPECT_EQ(piece.count, 1u);
    rest.push_back(piece.value);
  }
  EXPECT_EQ(rest, (std::vector<uint32_t>{1, 0, 1, 1, 0}));
}

struct PageValues {
  bool ok;
  std::vector<std::string> texts;
  std::string err;
};

// Definition levels as one RLE run per level (bit width 1).
std::string rle_levels(const std::vector<uint32_t>& levels) {
  // Header byte 2 is a run length of one shifted left by one bit with the RLE flag bit clear; one
  // value byte suffices because width 1 rounds up to one byte.
  std::string out;
  for (const uint32_t level : levels) {
    out.push_back('\x02');
    out.push_back(static_cast<char>(level));
  }
  return out;
}

// Builds a dictionary the way a reader does: a plain-encoded page of the entries, then indexed so
// entry(i) can be looked up. An empty list gives an empty dictionary.
ParquetDictionary dictionary_of(const std::vector<std::string>& entries) {
  ParquetDictionary dictionary;
  const std::string page = parquet_test::plain_values(entries);
  dictionary.page.assign(page.begin(), page.end());
  std::string err;
  EXPECT_TRUE(index_plain_byte_arrays(dictionary, entries.size(), err)) << err;
  return dictionary;
}

// Runs decode_page_values over one page section; an empty levels vector gives a zero-count level
// view, used with max_def 0 where every value is present.
PageValues page_values(int32_t encoding, const std::string& section, uint64_t count,
                       const std::vector<uint32_t>& levels, int16_t max_def,
                       const std::vector<std::string>& entries) {
  const std::string level_bytes = rle_levels(levels);
  // Fields are the data, its length, bit width 1 and the number of levels.
  const ParquetLevels def{bytes_of(level_bytes), level_bytes.size(), 1, levels.size()};
  const ParquetDictionary dictionary = dictionary_of(entries);
  PageValues r{false, {}, ""};
  // Every delivered value is appended in order; r.ok and r.err come straight from the decoder.
  r.ok = decode_page_values(
      encoding, bytes_of(section), section.size(), count, def, max_def, dictionary,
      [&](const std::string& v) { r.texts.push_back(v); }, r.err);
  return r;
}

TEST(ParquetPageValues, PlainDictionaryAndNulls) {
  using parquet_test::plain_values;
  const std::vector<uint32_t> levels = {1, 0, 1, 1};
  // Levels 1,0,1,1 mark three present values and one null. Of the three plain values only "a" and
  // "c" arrive, so empty strings are not delivered, and the junk after the needed values is
  // ignored.
  PageValues r = page_values(0, plain_values({"a", "", "c"}) + "junk", 4, levels, 1, {});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.texts, (std::vector<std::string>{"a", "c"}));
  // Three values are wanted from a section holding two.
  r = page_values(0, plain_values({"a", "b"}), 3, {}, 0, {});
  EXPECT_EQ(r.err, "truncated parquet plain byte array length");
  EXPECT_TRUE(r.texts.empty());  // checked whole before any value is delivered
  r = page_values(0, std::string("\x05\x00\x00\x00" "ab", 6), 1, {}, 0, {});
  EXPECT_EQ(r.err, "truncated parquet plain byte array payload");
  // A count far beyond the bytes fails without reserving for it.
  r = page_values(0, plain_values({"a"}), uint64_t{1} << 40, {}, 0, {});
  EXPECT_EQ(r.err, "truncated parquet plain byte array length");

  const std::vector<std::string> dict = {"zero", "", "two"};
  // Width 2, RLE run of 3 x index 2... as a bit-packed group: 2, 1, 0.
  r = page_values(8, std::string("\x02\x03\x06\x00", 4), 4, levels, 1, dict);
  // Indices 2, 1, 0 for the three present slots name "two", "" and "zero"; the empty entry is
  // dropped just like an empty plain value.
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.texts, (std::vector<std::string>{"two", "zero"}));
  // Index stream behind a 4-byte length (123), which some writers put there:
  // read from byte 1 the length is a bit-packed header longer than the data.
  const std::string prefixed = std::string("\x03\x7b\x00\x00\x00\x06\x02", 7) + std::string(121, '\0');
  // Encoding 2 (PLAIN_DICTIONARY) takes the same dictionary path as 8 (RLE_DICTIONARY).
  r = page_values(2, prefixed, 3, {}, 0, dict);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.texts, (std::vector<std::string>{"two", "two", "two"}));
  // An index beyond the three entries fails the whole page with nothing delivered, so indices are
  // checked before any callback runs.
  r = page_values(8, std::string("\x02\x06\x03", 3), 3, {}, 0, dict);
  EXPECT_EQ(r.err, "dictionary id out of range");
  EXPECT_TRUE(r.texts.empty());
  // A dictionary index section starts with a one-byte bit width, which an empty section lacks.
  r = page_values(8, "", 3, {}, 0, dict);
  EXPECT_EQ(r.err, "missing parquet dictionary id bit width");
  r = page_values(8, std::string("\x01\x06\x01", 3), 3, {}, 0, {});
  EXPECT_EQ(r.err, "dictionary encoded page without dictionary");
  // All null: nothing read, nothing needed.
  r = page_values(8, "", 2, {0, 0}, 1, {});
  EXPECT_TRUE(r.ok) << r.err;
  // The level view holds one level for two values.
  EXPECT_EQ(page_values(0, "", 2, {1}, 1, {}).err, "definition level size mismatch");
  EXPECT_EQ(page_values(6, "", 0, {}, 0, {}).err,
            "unsupported parquet value encoding: DELTA_LENGTH_BYTE_ARRAY (6)");
  EXPECT_EQ(page_values(10, "", 0, {}, 0, {}).err, "unsupported parquet value encoding: 10");
  // Levels that end early fail the page before any value is delivered.
  const std::string short_levels("\x02\x01", 2);
  const ParquetLevels cut{bytes_of(short_levels), short_levels.size(), 1, 2};
  const ParquetDictionary none;
  const std::string plain = plain_values({"x", "y"});
  std::vector<std::string> texts;
  // The decoder receives a level view claiming two levels whose bytes hold only one run.
  EXPECT_FALSE(decode_page_values(0, bytes_of(plain), plain.size(), 2, cut, 1, none,
                                  [&](const std::string& v) { texts.push_back(v); }, r.err));
  EXPECT_EQ(r.err, "invalid rle/bitpacked header");
  EXPECT_TRUE(texts.empty());

  // entry(i) returns each indexed entry in page order, including an empty one.
  const ParquetDictionary indexed = dictionary_of({"x", "", "yz"});
  ASSERT_EQ(indexed.size(), 3u);
  EXPECT_EQ(indexed.entry(0), "x");
  EXPECT_EQ(indexed.entry(1), "");
  EXPECT_EQ(indexed.entry(2), "yz");
  ParquetDictionary short_page;
  short_page.page = {1, 0, 0, 0, 'a', 9, 0};
  std::string err;
  // Asking for two entries from a page that cannot supply both fails with the same plain length
  // error that decode_page_values reports.
  EXPECT_FALSE(index_plain_byte_arrays(short_page, 2, err));
  EXPECT_EQ(err, "truncated parquet plain byte array length");
}

}  // namespace
