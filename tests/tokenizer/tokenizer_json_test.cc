/*
 * Exercises the tokenizer.json reader from the bottom up: first the string, literal and value
 * scanners alone, then parse_tokenizer_json_content on whole files, then read_file_all on real
 * files. Parsed records are checked through describe(), which flattens a TokenizerData into one
 * line so a table row states its whole expected result as text. The parser takes trailing commas,
 * repeated keys, unknown keys and loose numbers. It fills data.error and returns false for broken
 * syntax, values of the wrong kind and values the library refuses. Settings the encoder cannot
 * reproduce also set data.unsupported.
 */
#include "tokenizer/tokenizer_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/byte_level_files.h"
#include "tokenizer/json_scan.h"
#include "tokenizer/utf8.h"

namespace {

using vornix::tokenize::read_file_all;
using vornix::tokenize::TokenizerData;
using vornix::tokenize::detail::json_match_literal;
using vornix::tokenize::detail::json_read_string;
using vornix::tokenize::detail::json_skip_value;
using vornix::tokenize::detail::parse_tokenizer_json_content;

// A readable digest of a parsed record, so a table row states it in one line.
std::string describe(const TokenizerData& d) {
  // The vocab map is copied into pairs and sorted by token text, so the digest lists entries in
  // one fixed order whatever order the map yields.
  std::vector<std::pair<std::string, uint32_t>> vocab(d.vocab.begin(), d.vocab.end());
  std::sort(vocab.begin(), vocab.end());
  // Kinds are printed as their integer values, so the expected strings depend on the enumerators'
  // numbers. The rows show model 0 for BPE, 1 for WordPiece and 2 for Unigram, and pre 0 only for
  // the byte-level forms.
  std::string out = "model=" + std::to_string(static_cast<int>(d.model_kind)) +
                    " pre=" + std::to_string(static_cast<int>(d.pre_tokenizer_kind)) + " steps=[";
  // Each step prints with a trailing comma, so no steps gives "steps=[]" and a single step 1 gives
  // "steps=[1,]".
  for (const auto& step : d.pre_tokenizer_steps) out += std::to_string(static_cast<int>(step.kind)) + ",";
  // unk_token and the prefix are printed raw, so an empty unk shows as "unk= " followed directly
  // by "prefix".
  out += "] unk=" + d.unk_token + " prefix=" + d.continuing_subword_prefix + " vocab={";
  for (const auto& [text, id] : vocab) out += text + ":" + std::to_string(id) + ",";
  out += "} merges=[";
  for (const auto& [left, right] : d.merges) out += left + "|" + right + ",";
  out += "] uni=[";
  // unigram_vocab is printed in stored order, not sorted like vocab, so a piece listed twice shows
  // both of its scores.
  for (const auto& entry : d.unigram_vocab) {
    char score[32];
    // %g keeps at most six significant digits and drops trailing zeros. A score of -1.5 prints as
    // -1.5, 0 as 0, and a negative value that underflows to negative zero as -0.
    std::snprintf(score, sizeof score, "%g", entry.score);
    out += entry.piece + ":" + score + ",";
  }
  return out + "]";
}

// Makes a file whose only top-level member is "model", with the given text as its members. A
// trailing comma in that text is passed through, and the lenient rows show it is accepted.
std::string model(const std::string& members) { return "{\"model\":{" + members + "}}"; }

// A file without a pre-tokenizer: the text is one piece, in its own characters.
constexpr const char* kDefaults = "model=0 pre=1 steps=[] unk= prefix=## ";

TEST(JsonReadString, DecodesEscapesLeniently) {
  struct Case {
    std::string input;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", true, "plain"},
      {R"("")", true, ""},
      {R"("q\"b\\s\/")", true, "q\"b\\s/"},
      {R"("\b\f\n\r\t")", true, "\b\f\n\r\t"},
      {R"("\u00e9\u00C9")", true, "\xC3\xA9\xC3\x89"},
      {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", true, "\xED\xA0\xBD"},            // lone high half
      {R"("\ude00x")", true, "\xED\xB8\x80x"},          // lone low half
      {R"("\ud83d\u0041")", true, "\xED\xA0\xBD" "A"},  // high half then no low half
      {R"("\ud83dx\ude00")", true, "\xED\xA0\xBDx\xED\xB8\x80"},
      {R"("\q")", true, "q"},
      {"\"raw\x7F\xFF\xC3\xA9\"", true, "raw\x7F\xFF\xC3\xA9"},
      {"\"raw\x01\"", false, ""},  // a control byte unescaped, as the library refuses it
      {"\"tab\t\"", false, ""},
      {R"("\u00")", false, ""},
      {R"("\u00g1")", false, ""},
      {R"("abc)", false, ""},
      {R"("abc\)", false, ""},
      {R"(x"abc")", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    // out starts as "stale", so the row with an empty string shows that a successful read replaces
    // out rather than appending to it.
    std::string out = "stale";
    EXPECT_EQ(json_read_string(c.input, pos, out), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.input;
      // Each accepted input is exactly one string, so pos must land on its size, just past the
      // closing quote.
      EXPECT_EQ(pos, c.input.size()) << c.input;
    }
  }
  // The position stays when no string starts there, and ends past the quote.
  size_t pos = 1;
  std::string out;
  EXPECT_FALSE(json_read_string(" x", pos, out));
  EXPECT_EQ(pos, 1u);
  pos = 0;
  // With text after the string, pos stops at 3, on the comma after the closing quote, not at the
  // end of the input.
  EXPECT_TRUE(json_read_string(R"("a",1)", pos, out));
  EXPECT_EQ(pos, 3u);
}

// A match needs all four letters and moves pos past them, from 1 to 5. The byte after the literal
// is not looked at, so "nullx" matches here. The malformed-file rows with nullx show that the
// parser refuses it.
TEST(JsonMatchLiteral, MatchesWholeLiteralOnly) {
  size_t pos = 1;
  EXPECT_TRUE(json_match_literal(" nullx", pos, "null"));
  EXPECT_EQ(pos, 5u);
  pos = 0;
  // A literal cut short, or one differing in a letter, fails, and pos stays 0 through both
  // failures.
  EXPECT_FALSE(json_match_literal("nul", pos, "null"));
  EXPECT_FALSE(json_match_literal("nall", pos, "null"));
  EXPECT_EQ(pos, 0u);
  // A start beyond the end of the four-byte input gives false rather than a match.
  pos = 9;
  EXPECT_FALSE(json_match_literal("null", pos, "null"));  // past the end
}

// Numbers are scanned loosely. A leading plus, a bare or trailing dot, an empty exponent, leading
// zeros and even "e5" or ".e1" each count as one value. Arrays and objects may close after a
// comma.
TEST(JsonSkipValue, SkipsEveryKindOfValue) {
  // Each input is one value followed by "#"; the skip must stop on it.
  const char* accepted[] = {
      R"(  "s\"tr"#)", "[]#", "[1,]#", "[ 1 , [2,[]] , ]#", "{}#", R"({"a":1,}#)",
      R"({ "a" : [1,{"b":null}], "c":{} }#)", "true#", "false#", "null#",
      "5.#", ".5#", "+1#", "-1.5e-3#", "1e#", "1e+#", "e5#", ".e1#", "007#",
  };
  // The skip must stop on the final '#', at size() - 1. That means it took exactly one value plus
  // any white space before it.
  for (const std::string input : accepted) {
    size_t pos = 0;
    EXPECT_TRUE(json_skip_value(input, pos)) << input;
    EXPECT_EQ(pos, input.size() - 1) << input;
  }
  // Refused are nothing or only white space, a comma with no element before it, a missing comma or
  // colon, a non-string key, a sign or dot with no digits, the word "x" (though "e5" passes
  // above), cut literals, a stray closing bracket and an open string.
  const char* rejected[] = {
      "", "   ", "[,1]", "[1,,2]", "[1 2]", "[1", "{", R"({"a" 1})", R"({"a":})", "{1:2}",
      R"({"a":1 "b":2})", "-", "+", ".", "x", "nul", "tru", "]", R"("open)",
  };
  for (const std::string input : rejected) {
    size_t pos = 0;
    EXPECT_FALSE(json_skip_value(input, pos)) << input;
  }
}

// The nesting cap lies between 300 levels, which are skipped, and 1000, which are refused. The
// refusal is a false return, even for a million levels.
TEST(JsonSkipValue, CapsNesting) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  size_t pos = 0;
  EXPECT_TRUE(json_skip_value(nested(300), pos));
  // A hostile depth fails cleanly instead of exhausting the stack.
  for (size_t depth : {size_t{1000}, size_t{1000000}}) {
    pos = 0;
    EXPECT_FALSE(json_skip_value(nested(depth), pos)) << depth;
  }
  // The cap also holds in a full parse. A million '{' under an unknown top-level key fail the
  // file, while 300 levels under an unknown key inside the model still load.
  TokenizerData data;
  EXPECT_FALSE(parse_tokenizer_json_content(
      "{\"x\":" + std::string(1000000, '{') + ",\"model\":{\"type\":\"BPE\",\"merges\":[],\"vocab\":{\"a\":0}}}", data));
  TokenizerData shallow;
  EXPECT_TRUE(parse_tokenizer_json_content(
      "{\"model\":{\"x\":" + nested(300) + ",\"type\":\"BPE\",\"merges\":[],\"vocab\":{\"a\":0}}}", shallow));
}

TEST(ParseTokenizerJson, LenientRules) {
  struct Case {
    const char* name;
    std::string json;
    std::string expected;  // describe() of the record
  };
  // d is the digest prefix of a BPE record with no pre-tokenizer section: pre 1, no steps, an
  // empty unk_token and the prefix "##".
  const std::string d = kDefaults;
  // "model=0" is seven characters, so substr(7) keeps the rest of d, and u differs from d only in
  // model=2, the Unigram kind.
  const std::string u = "model=2" + d.substr(7);  // a Unigram model
  // An added token already in the model vocab keeps its vocab id, whether added_tokens comes
  // before or after the model. A new added token takes the next id in file order, whatever id was
  // written: with a and b at 0 and 1, y gets 2 and x gets 3. Non-object elements are skipped, a
  // repeated content keeps its first id, and an empty content adds no token. A repeated vocab key
  // overwrites, repeated vocab sections extend, and repeated merges sections append.
  const Case cases[] = {
      {"added token alone", R"({"added_tokens":[{"id":0,"content":"<|endoftext|>","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{}}})",
       d + "vocab={<|endoftext|>:0,} merges=[] uni=[]"},
      {"a vocabulary token added keeps its id, added first",
       R"({"added_tokens":[{"id":5,"content":"a","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1}}})",
       d + "vocab={a:0,b:1,} merges=[] uni=[]"},
      {"a vocabulary token added keeps its id, added last",
       R"({"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1}},"added_tokens":[{"id":5,"content":"a","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}]})",
       d + "vocab={a:0,b:1,} merges=[] uni=[]"},
      {"added tokens: other elements skipped, the first id stays, an empty one is no token",
       R"({"added_tokens":[1,"x",null,[{}],{"id":4,"content":"z","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},{"content":"z","id":6,"special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":2,"content":"","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},],"model":{"type":"BPE","merges":[],"vocab":{}}})",
       d + "vocab={z:0,} merges=[] uni=[]"},
      {"added tokens take the ids after the vocabulary, in file order",
       R"({"added_tokens":[{"id":9,"content":"y","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":1,"content":"x","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":0,"content":"b","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1}}})",
       d + "vocab={a:0,b:1,x:3,y:2,} merges=[] uni=[]"},
      {"ids: leading zeros and the largest 32-bit value",
       model(R"("type":"BPE","merges":[],"vocab":{"a":007,"b":4294967295,"a":8})"),
       d + "vocab={a:8,b:4294967295,} merges=[] uni=[]"},
      {"model members, unknown keys skipped",
       model(R"("type":"WordPiece","dropout":null,"unk_token":"[UNK]","fuse_unk":false,"continuing_subword_prefix":"","max_input_chars_per_word":100,"vocab":{"[UNK]":0}, "unk_id" : 3 ,)"),
       "model=1 pre=1 steps=[] unk=[UNK] prefix= vocab={[UNK]:0,} merges=[] uni=[]"},
      {"null unknown token and prefix keep their defaults (as the Hugging Face library saves BPE)",
       model(R"("type":"BPE","merges":[],"unk_token":"u","unk_token":null,"continuing_subword_prefix":null,"vocab":{"a":0,"u":1})"),
       "model=0 pre=1 steps=[] unk=u prefix=## vocab={a:0,u:1,} merges=[] uni=[]"},
      {"model options that change nothing",
       model(R"("type":"BPE","dropout":0.0,"fuse_unk":false,"byte_fallback":false,"end_of_word_suffix":"","continuing_subword_prefix":"","ignore_merges":false,"vocab":{"a":0},"merges":[])"),
       "model=0 pre=1 steps=[] unk= prefix= vocab={a:0,} merges=[] uni=[]"},
      {"array vocab: scores, an empty piece keeps its position, underflow reads as zero",
       model(R"("type":"Unigram","unk_id":0,"vocab":[["a",-1.5],["b",0],["",-2.0],["c",1e-999],["d",-0.5],["e",-0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001]])"),
       u + "vocab={:2,a:0,b:1,c:3,d:4,e:5,} merges=[] uni=[a:-1.5,b:0,:-2,c:0,d:-0.5,e:-0,]"},
      {"array vocab: lenient numbers, a piece listed twice",
       model(R"("type":"Unigram","unk_id":0,"vocab":[ [ "a" , +2 ] , ["b", 1e], ["d",5.,], ["a", 12e-1] ])"),
       u + "vocab={a:3,b:1,d:2,} merges=[] uni=[a:2,b:1,d:5,a:1.2,]"},
      {"a repeated array vocab goes on with the positions",
       model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0]],"vocab":[["b",0]])"),
       u + "vocab={a:0,b:1,} merges=[] uni=[a:0,b:0,]"},
      {"merges as strings, as pairs in another list, a comma before the end",
       model(R"("vocab":{"a":0,"b":1,"ab":2,"abab":3},"merges":["a b","ab ab",],"merges":[["a","b",],])"),
       d + "vocab={a:0,ab:2,abab:3,b:1,} merges=[a|b,ab|ab,a|b,] uni=[]"},
      {"repeated keys accumulate and overwrite",
       model(R"("unk_token":"u1","vocab":{"a":0,"ab":2},"merges":["a b"],"unk_token":"u2","vocab":{"b":1,"u2":3},"merges":[["a","b"]])"),
       "model=0 pre=1 steps=[] unk=u2 prefix=## vocab={a:0,ab:2,b:1,u2:3,} merges=[a|b,a|b,] uni=[]"},
      {"pre-tokenizer WhitespaceSplit",
       R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=1 steps=[1,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"repeated pre-tokenizer: the last one counts",
       R"({"pre_tokenizer":{"type":"Punct"},"pre_tokenizer":{"type":"Whitespace","x":[1]},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=1 steps=[2,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"plain ByteLevel object (the system's earlier byte-level files): its own split",
       R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=0 steps=[0,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"ByteLevel with use_regex: its expression, a space in front when asked",
       R"({"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":true,"trim_offsets":true,"use_regex":true},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=0 steps=[9,3,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"ByteLevel without use_regex: no split at all",
       R"({"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"use_regex":false},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=0 steps=[] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"pre-tokenizer null",
       R"({"pre_tokenizer":null,"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       d + "vocab={a:0,} merges=[] uni=[]"},
      {"the byte-level writer's Sequence of Split and ByteLevel: its own split",
       R"({"pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"Split","pattern":{"Regex":")" +
           vornix::tokenize::json_escape(byte_level_split_regex()) +
           R"("},"behavior":"Isolated","invert":false},{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true,"use_regex":false}]},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=0 steps=[0,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"nested Sequences of the library's pre-tokenizers",
       R"({"pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"Sequence","pretokenizers":[{"type":"BertPreTokenizer"},{"type":"Punctuation","behavior":"Contiguous"}]},{"type":"Digits","individual_digits":true},{"type":"Metaspace","replacement":"_","prepend_scheme":"first","split":false},{"type":"Split","pattern":{"String":"ab"},"behavior":"Removed","invert":true},{"type":"CharDelimiterSplit","delimiter":"x"}]},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       "model=0 pre=1 steps=[4,5,6,7,8,8,] unk= prefix=## vocab={a:0,} merges=[] uni=[]"},
      {"white space everywhere",
       " \t\r\n{ \"model\" :\n{ \"type\" : \"BPE\" , \"merges\" : [ ] , \"vocab\" : { \"a\" : 1 , } , } , } \n",
       d + "vocab={a:1,} merges=[] uni=[]"},
      {"escaped keys and values",
       R"({"mo\u0064el":{"type":"BPE","merges":[],"vocab":{"\u00e9\"":0,"\ud83d\ude00":1}}})",
       d + "vocab={\xC3\xA9\":0,\xF0\x9F\x98\x80:1,} merges=[] uni=[]"},
  };
  // In an array vocab the id is the position. A piece listed twice takes its later position ("a"
  // ends at 3) while both scores stay in uni. Positions carry on into a second vocab section.
  // Scores too small for a double read as 0 or -0. A null unk_token or prefix keeps the earlier
  // value, here "u" and "##".
  for (const Case& c : cases) {
    TokenizerData data;
    // Only the last pre_tokenizer key counts. A plain ByteLevel object and the writer's Sequence
    // of Split and ByteLevel both give pre 0 with the single step 0. ByteLevel without use_regex
    // gives pre 0 and no steps. Null gives the defaults. Nested Sequences flatten into one list of
    // steps in order. ASSERT ends the test at the first row that fails to parse.
    ASSERT_TRUE(parse_tokenizer_json_content(c.json, data)) << c.name;
    EXPECT_EQ(describe(data), c.expected) << c.name;
  }
}

// Only the false return is checked here. Besides broken syntax, a leading byte-order mark, a top
// level that is not an object and a file with no tokens are refused. So are ids that are negative,
// fractional, written with an exponent, quoted, null or beyond 32 bits, though leading zeros are
// accepted elsewhere.
TEST(ParseTokenizerJson, RejectsMalformedFiles) {
  // A valid vocab to put beside the field under test, so that field is the only fault in its row.
  const std::string vocab_a = R"("vocab":{"a":0})";
  const struct {
    const char* name;
    std::string json;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \n\t "},
      {"byte-order mark", "\xEF\xBB\xBF{\"model\":{\"type\":\"BPE\",\"merges\":[],\"vocab\":{\"a\":0}}}"},
      {"not an object", "[1]"},
      {"empty object", "{}"},
      {"empty vocabularies", R"({"model":{"type":"BPE","merges":[],"vocab":{},"merges":[]},"added_tokens":[]})"},
      {"model not an object", R"({"model":[],"added_tokens":[{"id":0,"content":"a","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}]})"},
      {"added_tokens not an array", R"({"added_tokens":{},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"type not a string", model(vocab_a + R"(,"type":1)")},
      {"prefix not a string", model(vocab_a + R"(,"continuing_subword_prefix":7)")},
      {"vocab a string", model(R"("vocab":"a")")},
      {"merges an object", model(vocab_a + R"(,"merges":{})")},
      {"id over 32 bits", model(R"("vocab":{"a":4294967296})")},
      {"id far over 64 bits", model(R"("vocab":{"a":99999999999999999999999})")},
      {"id with a fraction", model(R"("vocab":{"a":1.5})")},
      {"id with an exponent", model(R"("vocab":{"a":1e3})")},
      {"negative id", model(R"("vocab":{"a":-1})")},
      {"quoted id", model(R"("vocab":{"a":"1"})")},
      {"null id", model(R"("vocab":{"a":null})")},
      {"added token id with a fraction", R"({"added_tokens":[{"id":1.5,"content":"a","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}]})"},
      {"added token content not a string", R"({"added_tokens":[{"id":1,"content":2,"special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}]})"},
      {"score a string", model(R"("vocab":[["a","x"]])")},
      {"score null", model(R"("vocab":[["a",null]])")},
      {"pair without a string first", model(R"("vocab":[[1,2]])")},
      {"leading comma in an array", model(vocab_a + R"(,"merges":[,"a b"])")},
      {"two commas in an array", model(vocab_a + R"(,"merges":["a b",,"c d"])")},
      {"leading comma in an object", R"({,"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"two commas in an object", model(R"("vocab":{"a":0,,"b":1})")},
      {"missing colon", R"({"model" {"vocab":{"a":0}}})"},
      {"missing comma", R"({"x":1 "model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"literal run into a letter", R"({"x":nullx,"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"pre-tokenizer literal run into a letter", R"({"pre_tokenizer":nullx,"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"pre-tokenizer type not a string", R"({"pre_tokenizer":{"type":1},"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})"},
      {"unterminated key", R"({"model":{"type":"BPE","merges":[],"vocab":{"a)"},
      {"no closing brace", R"({"model":{"type":"BPE","merges":[],"vocab":{"a":0}})"},
  };
  // nullx is refused both under an unknown key and under pre_tokenizer, so the parse checks the
  // byte after a literal, which json_match_literal alone does not.
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(c.json, data)) << c.name;
  }
}

// What the encoder cannot reproduce is refused, naming the part and value.
TEST(ParseTokenizerJson, RefusesWhatTheEncoderCannotReproduce) {
  // A valid BPE model placed after each section under test, so a refusal can only come from that
  // section.
  const std::string vocab = R"("model":{"type":"BPE","merges":[],"vocab":{"a":0}})";
  // members must be complete key-value text with no trailing comma, since with() adds the comma
  // before the model.
  const auto with = [&](const std::string& members) { return "{" + members + "," + vocab + "}"; };
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {with(R"("pre_tokenizer":{"type":"UnicodeScripts"})"), "unsupported pre_tokenizer type: UnicodeScripts"},
      {with(R"("pre_tokenizer":5)"), "unsupported pre_tokenizer: 5"},
      {with(R"("pre_tokenizer":{"split":true})"), R"(unsupported pre_tokenizer type: {"split":true})"},
      {with(R"("pre_tokenizer":{"type":"Split","pattern":{"Regex":"\\s+"},"behavior":"Isolated","invert":false})"),
       R"(unsupported pre_tokenizer: Split with pattern {"Regex":"\s+"})"},
      {with(R"("pre_tokenizer":{"type":"Split","pattern":{"String":""},"behavior":"Isolated","invert":false})"),
       R"(unsupported pre_tokenizer: Split with pattern {"String":""})"},
      {with(R"("pre_tokenizer":{"type":"Punctuation","behavior":"Sideways"})"),
       R"(unsupported pre_tokenizer: {"type":"Punctuation","behavior":"Sideways"})"},
      {with(R"("pre_tokenizer":{"type":"Metaspace","replacement":"ab"})"),
       R"(unsupported pre_tokenizer: {"type":"Metaspace","replacement":"ab"})"},
      {with(R"("pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"ByteLevel","use_regex":false},{"type":"Digits"}]})"),
       "unsupported pre_tokenizer: Digits after ByteLevel in a Sequence"},
      {with(R"("pre_tokenizer":{"type":"ByteLevel","add_prefix_space":true})"),
       "unsupported pre_tokenizer: ByteLevel with add_prefix_space and no use_regex"},
      {with(R"("normalizer":{"type":"NFKC"})"), "unsupported normalizer: NFKC"},
      {with(R"("normalizer":{"type":"Sequence","normalizers":[{"type":"Lowercase"},{"type":"NFD"}]})"),
       "unsupported normalizer: NFD"},
      {with(R"("normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true})"),
       "unsupported normalizer: BertNormalizer with strip_accents"},
      {with(R"("normalizer":{"type":"Replace","pattern":{"Regex":" +"},"content":" "})"),
       R"(unsupported normalizer: Replace with pattern {"Regex":" +"})"},
      {with(R"("normalizer":{"type":"Precompiled","precompiled_charsmap":"AAAA"})"), "unsupported normalizer: Precompiled"},
      {with(R"("post_processor":{"type":"Reversing"})"), "unsupported post_processor type: Reversing"},
      {with(R"("post_processor":{"sep":["</s>",2],"cls":["<s>",0]})"), R"(post_processor without "type")"},
      {with(R"("decoder":{"prefix":"##","cleanup":true})"), R"(decoder without "type")"},
      {model(R"("type":"WordLevel","vocab":{"a":0})"), "unsupported model type: WordLevel"},
      {model(R"("type":"BPE","dropout":0.1,"vocab":{"a":0})"), "unsupported model option: dropout 0.1"},
      {model(R"("type":"Unigram","byte_fallback":true,"vocab":[["a",0]])"), "unsupported model option: byte_fallback true"},
      {model(R"("type":"BPE","fuse_unk":true,"vocab":{"a":0})"), "unsupported model option: fuse_unk true"},
      {model(R"("type":"BPE","end_of_word_suffix":"</w>","vocab":{"a":0})"),
       R"(unsupported model option: end_of_word_suffix "</w>")"},
      {model(R"("type":"BPE","continuing_subword_prefix":"##","vocab":{"a":0})"),
       R"(unsupported model option: continuing_subword_prefix "##" for BPE)"},
      {with(R"("added_tokens":[{"id":1,"content":"x","special":false,"lstrip":true,"rstrip":false,"single_word":false,"normalized":true}])"),
       R"(unsupported added token: "x" with lstrip)"},
  };
  // These refusals set data.unsupported as well as returning false, while the malformed-input
  // tests below expect it to stay false. The message names the unsupported type or option, or
  // quotes the section read. In the Split row, the escaped backslash is shown as a single one.
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(c.json, data)) << c.json;
    EXPECT_TRUE(data.unsupported) << c.json;
    EXPECT_EQ(data.error, c.error) << c.json;
  }
  // What changes nothing for encoding is taken.
  for (const std::string& json : {
           with(R"("post_processor":{"type":"Sequence","processors":[{"type":"ByteLevel"},{"type":"TemplateProcessing"}]})"),
           with(R"("post_processor":{"type":"BertProcessing"},"decoder":{"type":"Metaspace"})"),
           with(R"("normalizer":{"type":"Sequence","normalizers":[]})"),
           with(R"("normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":false})"),
           with(R"("added_tokens":[{"id":1,"content":"<mask>","special":true,"lstrip":true,"rstrip":false,"single_word":false,"normalized":false}])"),
           model(R"("type":"WordPiece","unk_token":"a","continuing_subword_prefix":"##","max_input_chars_per_word":100,"fuse_unk":true,"vocab":{"a":0})"),
       }) {
    // Taken as changing nothing for encoding: post-processors and decoders of these types, and an
    // empty normalizer Sequence. Also taken: a BertNormalizer with lowercase false (with lowercase
    // true it is refused above) and lstrip on a special added token (refused on a non-special
    // one). WordPiece also takes fuse_unk true and the "##" prefix, both refused for BPE.
    TokenizerData data;
    EXPECT_TRUE(parse_tokenizer_json_content(json, data)) << json << ": " << data.error;
  }
}

// A score that is no finite number would drop its pair and shift the id of
// every later piece, so the file is refused, naming the pair's position.
TEST(ParseTokenizerJson, RefusesScoresThatAreNoFiniteNumber) {
  // Positions count list pairs from 0. Magnitudes past the double range are out of range;
  // 0.00123456789e312 is about 1.2e309 once its exponent applies. "e5", a lone "-" and a missing
  // number are unreadable, though "1e" reads as 1 in the lenient rows.
  const struct {
    std::string vocab;
    std::string error;
  } cases[] = {
      {R"([["a",0],["b",1e400],["c",-1]])", "Unigram score out of range at vocabulary position 1"},
      {R"([["a",0],["s",1],["b",-1e999]])", "Unigram score out of range at vocabulary position 2"},
      {R"([["a",0.00123456789e312]])", "Unigram score out of range at vocabulary position 0"},
      {R"([["a",0],["c",e5]])", "unreadable Unigram score at vocabulary position 1"},
      {R"([["a",-]])", "unreadable Unigram score at vocabulary position 0"},
      {R"([["a",]])", "unreadable Unigram score at vocabulary position 0"},
  };
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(model(R"("type":"Unigram","vocab":)" + c.vocab), data))
        << c.vocab;
    EXPECT_EQ(data.error, c.error) << c.vocab;
  }
}

// Scores are read as the tokenizers library reads them: the digits as one
// 64-bit integer (integer digits beyond it raise the exponent, fraction
// digits beyond it are dropped), converted to a double, then scaled by one
// power of ten (1e308 at a time below that). For 16 or 17 significant
// digits this can land one unit in the last place from the exactly rounded
// value, and then near-tied segmentations split differently.
TEST(ParseTokenizerJson, ReadsScoresAsTheLibraryDoes) {
  // In the last row, the digits 1844674407370955161 fit in 64 bits. The next 9 would not, so it
  // only raises the exponent by one. The fraction digit 5 then fits (1844674407370955161 × 10 + 5
  // = 18446744073709551615) and lowers the exponent back. That largest 64-bit value converts to
  // the double 2^64.
  const double two_pow_64 = 18446744073709551616.0;
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"-8.167522699950393", -(8167522699950393.0 / 1e15)},
      {"-9.675956862490645", -(9675956862490645.0 / 1e15)},
      {"-17.84347956244104", -(1784347956244104.0 / 1e14)},
      {"-20", -20.0},
      {"-0", -0.0},
      {"12.5e-3", 125.0 / 1e4},
      {"-1.2345678e-05", -(12345678.0 / 1e12)},
      {"3e2", 3.0 * 1e2},
      {"1e-400", 0.0},
      {"-1e-310", -(1.0 / 1e308 / 1e2)},
      {"0e999", 0.0},
      // 20 integer digits: the last one only raises the exponent.
      {"123456789012345678901", 12345678901234567890.0 * 1e1},
      // Fraction digits that no longer fit are dropped, not rounded.
      {"-1.23456789012345678999", -(12345678901234567899.0 / 1e19)},
      // An integer part past 64 bits leaves room for a fraction digit that fits.
      {"18446744073709551619.5", two_pow_64},
  };
  // Worked rows: 12.5e-3 collects the digits 125 with exponent -1 - 3 = -4 and divides by 1e4.
  // -1e-310 is past 1e308, so it divides by 1e308 and then by 1e2. 1e-400 underflows to 0 on that
  // second step.
  for (const auto& c : cases) {
    TokenizerData data;
    // unk_id 0 is given because a Unigram model without one is refused.
    const std::string json = model(std::string(R"("type":"Unigram","unk_id":0,"vocab":[["a",)") + c.text + "]]");
    ASSERT_TRUE(parse_tokenizer_json_content(json, data)) << c.text << ": " << data.error;
    ASSERT_EQ(data.unigram_vocab.size(), 1u);
    const double got = data.unigram_vocab[0].score;
    // memcmp compares bit patterns, so -0.0 differs from 0.0 and a difference of one unit in the
    // last place fails. EXPECT_EQ on the doubles would count -0 and 0 as equal.
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << c.text << ": " << std::setprecision(17) << got << " != " << c.expected;
  }
  // The second of them is not the exactly rounded value.
  EXPECT_NE(std::strtod("-9.675956862490645", nullptr), -(9675956862490645.0 / 1e15));
}

// BPE merges that the library refuses: not two tokens joined by one space,
// not a pair of two strings, or naming a token (either side or the merged
// one) that the model's vocabulary lacks. Each names the merge's position.
TEST(ParseTokenizerJson, RefusesBrokenMerges) {
  // With a, b, ab and c present, the merge "a c" has both sides, but its joined token "ac" is
  // missing. That is the third row's error.
  const std::string vocab = R"("vocab":{"a":0,"b":1,"ab":2,"c":3})";
  // A string merge must split at exactly one space into two non-empty sides, and the message
  // quotes the whole string. So some expected messages end in a space, or have two spaces after
  // the colon. A pair must hold exactly two strings, and its sides and joined token are checked
  // the same way, including the empty right side in the last row.
  const struct {
    std::string merges;
    std::string error;
  } cases[] = {
      {R"(["zzq qqz"])", "merge at position 0 names a token that is not in the vocabulary: zzq"},
      {R"(["a b","a zzq"])", "merge at position 1 names a token that is not in the vocabulary: zzq"},
      {R"(["a b","a c"])", "merge at position 1 names a token that is not in the vocabulary: ac"},
      {R"(["a b c"])", "merge at position 0 is not two tokens separated by one space: a b c"},
      {R"(["a b","ab"])", "merge at position 1 is not two tokens separated by one space: ab"},
      {R"(["a  b"])", "merge at position 0 is not two tokens separated by one space: a  b"},
      {R"([" a b"])", "merge at position 0 is not two tokens separated by one space:  a b"},
      {R"(["a b "])", "merge at position 0 is not two tokens separated by one space: a b "},
      {R"([""])", "merge at position 0 is not two tokens separated by one space: "},
      {R"([["a","b","c"]])", "merge at position 0 is not a pair of two strings"},
      {R"(["a b",["a"]])", "merge at position 1 is not a pair of two strings"},
      {R"([["a",1]])", "merge at position 0 is not a pair of two strings"},
      {R"([[]])", "merge at position 0 is not a pair of two strings"},
      {R"([7])", "merge at position 0 is not a pair of two strings"},
      {R"([null])", "merge at position 0 is not a pair of two strings"},
      {R"([["zzq","qqz"]])", "merge at position 0 names a token that is not in the vocabulary: zzq"},
      {R"([["a",""]])", "merge at position 0 names a token that is not in the vocabulary: "},
  };
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(model(vocab + R"(,"merges":)" + c.merges), data))
        << c.merges;
    // A broken merge is malformed input rather than something beyond the encoder, so unsupported
    // stays false.
    EXPECT_FALSE(data.unsupported) << c.merges;
    EXPECT_EQ(data.error, c.error) << c.merges;
  }
  // The model's own vocabulary decides: an added token does not count.
  TokenizerData added;
  EXPECT_FALSE(parse_tokenizer_json_content(
      R"({"added_tokens":[{"id":5,"content":"bc","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{)" + vocab + R"(,"merges":["b c"]}})", added));
  EXPECT_EQ(added.error, "merge at position 0 names a token that is not in the vocabulary: bc");
  // Models other than BPE take no merges, so their names are not looked up.
  TokenizerData unigram;
  EXPECT_TRUE(parse_tokenizer_json_content(
      model(R"("type":"Unigram","unk_id":0,"vocab":[["a",-1]],"merges":["zzq qqz"])"), unigram));
}

// A model section that would lose text, or that the library refuses, is
// refused naming the field; so are malformed values of the fields read.
TEST(ParseTokenizerJson, RefusesModelSectionsThatWouldDropText) {
  // This BPE base names "<unk>" as its unknown token, which abc lacks. The second row fails too,
  // although a special added token carries that text.
  const std::string bpe = R"("type":"BPE","unk_token":"<unk>","merges":[["a","b"]],)";
  const std::string wordpiece = R"("type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##",)";
  const std::string abc = R"({"a":0,"b":1,"ab":2})";
  // Three pieces at positions 0 to 2, so unk_id 3 is one past the last, and -1 is no whole number
  // at all.
  const std::string pieces = R"([["<unk>",0],["a",-1],["b",-2]])";
  const std::string special_unk = R"("added_tokens":[{"id":7,"content":"<unk>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false}],)";
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {model(bpe + R"("vocab":)" + abc), R"(model unk_token "<unk>" is not in the vocabulary)"},
      {"{" + special_unk + R"("model":{)" + bpe + R"("vocab":)" + abc + "}}",
       R"(model unk_token "<unk>" is not in the vocabulary)"},
      {model(R"("type":"BPE","vocab":)" + abc), R"(BPE model without "merges")"},
      {model(R"("type":"BPE","vocab":)" + abc + R"(,"merges":{"a":"b"})"), "model merges is not a list"},
      {model(R"("type":"BPE","vocab":)" + abc + R"(,"merges":"a b")"), "model merges is not a list"},
      {model(R"("type":"BPE","vocab":{"a":0,"b":-1},"merges":[])"),
       R"(model vocab id of "b" is not a whole number from 0 to 4294967295)"},
      {model(R"("type":"BPE","vocab":{"a":0.5},"merges":[])"),
       R"(model vocab id of "a" is not a whole number from 0 to 4294967295)"},
      {model(R"("type":"BPE","vocab":{"a":4294967296},"merges":[])"),
       R"(model vocab id of "a" is not a whole number from 0 to 4294967295)"},
      {model(R"("type":"BPE","vocab":"a","merges":[])"), "model vocab is neither an object nor a list"},
      {R"({"added_tokens":[{"id":-1,"content":"a","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{"a":0}}})",
       R"(added token id of "a" is not a whole number from 0 to 4294967295)"},
      {model(wordpiece + R"("unk_token":"[UNK]","vocab":)" + abc),
       R"(model unk_token "[UNK]" is not in the vocabulary)"},
      {model(wordpiece + R"("vocab":)" + abc), "WordPiece model without unk_token"},
      {model(wordpiece + R"("unk_token":null,"vocab":)" + abc), "WordPiece model without unk_token"},
      {model(R"("type":"Unigram","unk_id":null,"vocab":)" + pieces), "Unigram model without unk_id"},
      {model(R"("type":"Unigram","vocab":)" + pieces), "Unigram model without unk_id"},
      {model(R"("type":"Unigram","unk_id":-1,"vocab":)" + pieces),
       "model unk_id is not a whole number from 0 to 4294967295"},
      {model(R"("type":"Unigram","unk_id":3,"vocab":)" + pieces),
       "model unk_id 3 is beyond the vocabulary of 3 pieces"},
  };
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(c.json, data)) << c.json;
    EXPECT_FALSE(data.unsupported) << c.json;
    EXPECT_EQ(data.error, c.error) << c.json;
  }
  // A model that is given every byte's character never meets an unknown
  // piece, and a model without an unknown token is the library's choice
  // for BPE (it then drops what it cannot encode, as this system does).
  std::string bytes;
  std::string byte_pieces;
  uint32_t id = 0;
  // Builds two vocabularies from the byte-to-character table: an object giving the characters ids
  // from 0 up in table order, and a Unigram list giving each the score -1. The separator is left
  // off when id is 0, so neither list starts with a comma.
  for (const std::string& ch : build_byte_to_unicode_str(build_byte_to_unicode_cp())) {
    const std::string quoted = "\"" + vornix::tokenize::json_escape(ch) + "\"";
    bytes += (id == 0 ? "" : ",") + quoted + ":" + std::to_string(id);
    byte_pieces += (id == 0 ? "[" : ",[") + quoted + ",-1]";
    ++id;
  }
  const std::string byte_level = R"("pre_tokenizer":{"type":"ByteLevel","use_regex":true},)";
  // These mirror refused rows above: the BPE model keeps unk_token "<unk>" and the Unigram one has
  // a null unk_id, yet here both must load. The third is the abc BPE model with unk_token null and
  // no merges.
  const std::string loads[] = {
      "{" + byte_level + R"("model":{"type":"BPE","unk_token":"<unk>","merges":[],"vocab":{)" + bytes + "}}}",
      "{" + byte_level + R"("model":{"type":"Unigram","unk_id":null,"vocab":[)" + byte_pieces + "]}}",
      model(R"("type":"BPE","unk_token":null,"merges":[],"vocab":)" + abc),
  };
  for (const std::string& json : loads) {
    TokenizerData data;
    EXPECT_TRUE(parse_tokenizer_json_content(json, data)) << data.error << json.substr(0, 200);
  }
}

// Fields the library refuses, and tokens that would be no text or two, are
// refused naming them, rather than read with a meaning guessed for them.
TEST(ParseTokenizerJson, RefusesMalformedFieldsNamingThem) {
  // A BPE model that loads on its own (null unk_token, one valid merge), so the member each row
  // adds is the only thing that can fail.
  const std::string bpe = R"("type":"BPE","unk_token":null,"vocab":{"a":0,"b":1,"ab":2},"merges":[["a","b"]])";
  const std::string wordpiece = R"("type":"WordPiece","unk_token":"a","vocab":{"a":0,"b":1},)";
  // members are placed straight before "model", so they must end with a comma. An empty string
  // gives the bare valid file, whose size the trailing-text rows use.
  const auto with_bpe = [&](const std::string& members) { return "{" + members + R"("model":{)" + bpe + "}}"; };
  const auto added = [&](const std::string& objects) { return with_bpe(R"("added_tokens":[)" + objects + "],"); };
  // The same message covers a negative value, one above 18446744073709551615, exponent form, null
  // and a quoted number. The bound is the 64-bit one, not the 32-bit one used for ids.
  const std::string too_large = "model max_input_chars_per_word is not a whole number from 0 to 18446744073709551615";
  // Added token flags must be true or false. A missing content or id is named by the token's
  // position from 0. With L the size of the bare file, a trailing " x" is reported at byte L + 1,
  // past the space, and a trailing "{}" at L. In the Prepend row, byte 43 is the lone 0xC3 that
  // opens prepend's value, counting the opening brace as 0.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {added(R"({"id":3,"content":"z","special":"yes","lstrip":false,"rstrip":false,"single_word":false,"normalized":true})"), R"(added token "z": special is not true or false)"},
      {added(R"({"id":3,"lstrip":null,"content":"z","special":false,"rstrip":false,"single_word":false,"normalized":true})"), R"(added token "z": lstrip is not true or false)"},
      {added(R"({"id":3,"special":1})"), R"(added token at position 0 without "content")"},
      {added(R"({"id":3,"content":"z","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"content":"y"})"), R"(added token at position 1 without "id")"},
      {added(R"({"id":3,"content":"z\udfff","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true})"), R"(added token "z\xED\xBF\xBF" is not valid UTF-8)"},
      {with_bpe(R"("version":"2.0",)"), R"(unknown version "2.0" (only "1.0" is read))"},
      {with_bpe(R"("version":null,)"), R"(version null is not a string (only "1.0" is read))"},
      {with_bpe("") + " x", "text after the closing brace at byte " + std::to_string(with_bpe("").size() + 1)},
      {with_bpe("") + "{}", "text after the closing brace at byte " + std::to_string(with_bpe("").size())},
      {with_bpe(R"("normalizer":{"type":"Prepend","prepend":")" "\xC3" R"("},)"), "not valid UTF-8 at byte 43"},
      {model(R"("type":"BPE","vocab":{"a":0,"c)" "\xFF\xFE" R"(X":1},"merges":[])"),
       R"(model vocab entry "c\xFF\xFEX" is not valid UTF-8)"},
      {model(R"("type":"BPE","vocab":{"a":0,"\ud800":1},"merges":[])"),
       R"(model vocab entry "\xED\xA0\x80" is not valid UTF-8)"},
      {model(R"("type":"BPE","vocab":{"a":0,"b":1,"c":1},"merges":[])"), R"(model vocab gives id 1 to both "b" and "c")"},
      {model(R"("type":"BPE","merges":[],"vocab":{"":7,"z":7})"), R"(model vocab gives id 7 to both "" and "z")"},
      {model(R"("type":"BPE","vocab":[["a",0],["b",1]],"merges":[])"), "model vocab of a BPE model is a list, not an object"},
      {model(R"("vocab":[["a",0]],"type":"WordPiece","max_input_chars_per_word":100,"continuing_subword_prefix":"##","unk_token":"a")"),
       "model vocab of a WordPiece model is a list, not an object"},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0],["b"]])"),
       "model vocab entry at position 1 is not a [piece, score] pair"},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0,1]])"),
       "model vocab entry at position 0 is not a [piece, score] pair"},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0],"b",["c",1]])"),
       "model vocab entry at position 1 is not a [piece, score] pair"},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0],[1,2]])"),
       "model vocab entry at position 1 is not a [piece, score] pair"},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0],["\udbff",1]])"),
       R"(model vocab entry "\xED\xAF\xBF" is not valid UTF-8)"},
      {model(R"("type":"BPE","vocab":{"a":0,"b":1,"ab":2,"abb":3},"merges":[["a","b"],"ab b"])"),
       "merge at position 1 is a string, where the merges before it are pairs"},
      {model(R"("type":"BPE","vocab":{"a":0,"b":1,"ab":2,"abb":3},"merges":["a b",["ab","b"]])"),
       "merge at position 1 is a pair, where the merges before it are strings"},
      {model(wordpiece + R"("continuing_subword_prefix":null,"max_input_chars_per_word":100)"),
       "model continuing_subword_prefix of a WordPiece model is not a string"},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":-1)"), too_large},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":18446744073709551616)"), too_large},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":1e3)"), too_large},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":null)"), too_large},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":"9")"), too_large},
      {R"({"added_tokens":[{"id":0,"content":"z","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","vocab":{"a":0,"b":1,"c":3},"merges":[]}})",
       R"(added token "z" takes id 3, which the vocabulary gives "c")"},
  };
  // Two vocab entries may not share an id, including an empty token. BPE and WordPiece need an
  // object vocab, and Unigram entries must be [piece, score] pairs. One merges list may not mix
  // strings and pairs. Surrogate halves that json_read_string keeps are refused here as invalid
  // UTF-8. In the last row the vocab has three entries, so the new token z takes id 3, which c
  // already holds.
  for (const auto& c : cases) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(c.json, data)) << c.json;
    EXPECT_FALSE(data.unsupported) << c.json;
    EXPECT_EQ(data.error, c.error) << c.json;
  }
  // Their edges that the library reads, and what only other models read.
  const struct {
    // Accepted edges: the full 64-bit maximum, a value past 32 bits, and leading zeros (007 reads
    // as 7). A BPE model ignores a null prefix and a max_input_chars_per_word of -1. A Unigram
    // model ignores merges that mix both forms. Those rows keep the default 100, and version "1.0"
    // followed by white space also loads.
    std::string json;
    uint64_t max_chars;
  } loads[] = {
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":18446744073709551615)"), UINT64_MAX},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":4294967296)"), 4294967296ull},
      {model(wordpiece + R"("continuing_subword_prefix":"##","max_input_chars_per_word":007)"), 7},
      {model(R"("type":"BPE","continuing_subword_prefix":null,"max_input_chars_per_word":-1,)" +
             bpe.substr(std::string(R"("type":"BPE",)").size())), 100},
      {model(R"("type":"Unigram","unk_id":0,"vocab":[["a",0]],"merges":["a b",["c","d"]])"), 100},
      {with_bpe(R"("version":"1.0",)") + " \n", 100},
  };
  for (const auto& c : loads) {
    TokenizerData data;
    EXPECT_TRUE(parse_tokenizer_json_content(c.json, data)) << c.json << ": " << data.error;
    EXPECT_EQ(data.max_input_chars_per_word, c.max_chars) << c.json;
  }
}

// What loading must say: the sections not applied, and the added tokens
// whose id is not the one written.
TEST(ParseTokenizerJson, NotesWhatItDoesNotTakeAsWritten) {
  // b is in the vocab and keeps id 1. z is new and, with a and b at 0 and 1, gets 2, the id
  // written for it. y was written as 9 but gets 3, so it alone is reported. The second y, written
  // as 3, matches the id y already has.
  TokenizerData data;
  ASSERT_TRUE(parse_tokenizer_json_content(
      R"({"truncation":{"max_length":8},"padding":null,"added_tokens":[{"id":1,"content":"b","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":2,"content":"z","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},)"
      R"({"id":9,"content":"y","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"id":3,"content":"y","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1}},"padding":{"length":4}})",
      data))
      << data.error;
  // truncation and the non-null padding are each listed once, and the null padding before them
  // adds nothing. The plain file below shows that null sections are not listed at all.
  EXPECT_EQ(data.unapplied_sections, (std::vector<std::string>{"truncation", "padding"}));
  std::string renumbered;
  for (const auto& t : data.renumbered_added_tokens) {
    renumbered += t.content + ":" + std::to_string(t.written) + "->" + std::to_string(t.id) + ",";
  }
  EXPECT_EQ(renumbered, "y:9->3,");
  EXPECT_EQ(data.vocab.at("z"), 2u);
  TokenizerData plain;
  ASSERT_TRUE(parse_tokenizer_json_content(
      R"({"truncation":null,"padding":null,"added_tokens":[{"id":2,"content":"z","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],"model":{"type":"BPE","merges":[],"vocab":{"a":0,"b":1}}})",
      plain));
  EXPECT_TRUE(plain.unapplied_sections.empty());
  EXPECT_TRUE(plain.renumbered_added_tokens.empty());
}

// Only entries with special true count, and <d> counts although its keys come in another order.
// <e> is listed first as special and then, with the same id, as not special, and it is left out of
// the set. The vocab is empty, so the added tokens alone make the file loadable.
TEST(ParseTokenizerJson, ReadsSpecialFlags) {
  TokenizerData data;
  ASSERT_TRUE(parse_tokenizer_json_content(
      R"({"added_tokens":[{"id":0,"content":"<a>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},{"id":1,"content":"<b>","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},)"
      R"({"id":2,"content":"<c>","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true},{"special":true,"content":"<d>","id":3,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},)"
      R"({"id":4,"content":"<e>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false},{"id":4,"content":"<e>","special":false,"lstrip":false,"rstrip":false,"single_word":false,"normalized":true}],)"
      R"("model":{"type":"BPE","merges":[],"vocab":{}}})",
      data));
  EXPECT_EQ(data.special_added_tokens, (std::unordered_set<std::string>{"<a>", "<d>"}));
}

// The full file must parse first, so any failure below comes from the cut. It holds a version, an
// added token, a pre-tokenizer, a Unigram vocab with an escape and an exponent score, and merges
// of both forms, so cuts fall inside every kind of value. Every prefix, from empty up to one byte
// short, must fail.
TEST(ParseTokenizerJson, EveryTruncationFails) {
  const std::string full =
      R"({"version":"1.0","added_tokens":[{"id":0,"content":"<s>","special":true,"lstrip":false,"rstrip":false,"single_word":false,"normalized":false}],)"
      R"("pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"Unigram","unk_id":0,)"
      R"("vocab":[["<s>",0],["a\u00e9",-1.25e-05],["b",-10]],"merges":["a b",["c","d"]]}})";
  TokenizerData whole;
  ASSERT_TRUE(parse_tokenizer_json_content(full, whole));
  for (size_t n = 0; n < full.size(); ++n) {
    TokenizerData data;
    EXPECT_FALSE(parse_tokenizer_json_content(full.substr(0, n), data)) << n;
  }
}

// Contents come back byte for byte, including CR, NUL and 0xFF. A missing path, a folder and a
// device all give the same empty string as an empty file, so the result alone cannot tell these
// apart.
TEST(ReadFileAll, ReturnsBytesOrNothing) {
  vornix_test::TempDir dir;
  // The explicit length 6 keeps the NUL and the bytes after it. Built from the literal alone, the
  // string would end at the NUL.
  const std::string bytes("{\r\n\0\xFF}", 6);
  vornix_test::write_file(dir.file("t.json"), bytes);
  EXPECT_EQ(read_file_all(dir.file("t.json")), bytes);
  vornix_test::write_file(dir.file("empty.json"), "");
  EXPECT_EQ(read_file_all(dir.file("empty.json")), "");
  EXPECT_EQ(read_file_all(dir.file("missing.json")), "");
  EXPECT_EQ(read_file_all(dir.path().string()), "");  // a folder
  EXPECT_EQ(read_file_all("/dev/zero"), "");          // a device is never read
  // A 300000-byte file must come back whole, not just its first part.
  const std::string big(300000, 'x');
  vornix_test::write_file(dir.file("big"), big);
  EXPECT_EQ(read_file_all(dir.file("big")), big);
}

}  // namespace
