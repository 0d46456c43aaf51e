/*
 * These tests compare pre-tokenizer and normalizer steps against tables of expected output.
 * Pre-tokenizer steps come from step_of and are then given a behavior, a pattern, an invert flag
 * or Metaspace settings. apply_pre_tokenizer_steps runs them in order over a list of TextPieces,
 * and cut shows the result as text. Normalizer steps rewrite one string and keep a count of the
 * leading bytes that stand for its first character, so that count can be checked beside the text.
 */
#include "tokenizer/pre_tokenizer_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tokenizer/normalizer_steps.h"

namespace {

using vornix::tokenize::apply_normalizer_steps;
using vornix::tokenize::apply_pre_tokenizer_steps;
using vornix::tokenize::NormalizerStep;
using vornix::tokenize::NormalizerStepKind;
using vornix::tokenize::PrependScheme;
using vornix::tokenize::PreTokenizerStep;
using vornix::tokenize::PreTokenizerStepKind;
using vornix::tokenize::SplitBehavior;
using vornix::tokenize::step_of;
using vornix::tokenize::TextPiece;

// The pieces joined by "|", a piece that begins the text marked with "^".
std::string cut(const std::vector<PreTokenizerStep>& steps, const std::string& text, bool at_start = true) {
  // The whole text starts as one piece, with origin_bytes set to 1 when it begins the text and is
  // not empty. A piece whose origin_bytes is still above zero after the steps is printed with "^".
  // For example, "  ...!? x" gives "...!?" with no mark, because its first byte was not the start
  // of the text.
  std::vector<TextPiece> pieces{{text, at_start && !text.empty() ? size_t{1} : size_t{0}}};
  apply_pre_tokenizer_steps(steps, pieces);
  std::string out;
  // Pieces are joined with "|". An empty text gives an empty string, which is the same as the
  // result when no pieces remain.
  for (const TextPiece& p : pieces) out += (out.empty() ? "" : "|") + std::string(p.origin_bytes > 0 ? "^" : "") + p.text;
  return out;
}

PreTokenizerStep with_behavior(PreTokenizerStepKind kind, SplitBehavior behavior, std::string pattern = "",
                               bool invert = false) {
  // The step starts from step_of's defaults for the kind, and only behavior, pattern and invert
  // are overridden.
  PreTokenizerStep step = step_of(kind);
  step.behavior = behavior;
  step.pattern = std::move(pattern);
  step.invert = invert;
  return step;
}

// With split set to false, Metaspace only replaces spaces and prepends, and the text stays one
// piece, as the row "  hi\xE3\x80\x80there\tx" shows.
PreTokenizerStep metaspace(PrependScheme scheme, bool split = true) {
  PreTokenizerStep step = step_of(PreTokenizerStepKind::Metaspace);
  step.prepend_scheme = scheme;
  step.split = split;
  return step;
}

// Each row is what the Hugging Face tokenizers library gives for the same
// pre-tokenizer and text (the pieces of its pre_tokenize_str).
TEST(PreTokenizerSteps, CutAsTheLibraryDoes) {
  using K = PreTokenizerStepKind;
  using B = SplitBehavior;
  // Each row holds the steps, run in order, the input text, and the expected pieces in cut's "|"
  // and "^" form.
  const struct {
    std::vector<PreTokenizerStep> steps;
    std::string text;
    std::string pieces;
  } cases[] = {
      {{step_of(K::WordsAndSymbols)}, "h\xC3\xA9llo, w\xC3\xB6rld! a\xCC\x81" "b 12x _a\xE2\x80\x8D" "b",
       "^h\xC3\xA9llo|,|w\xC3\xB6rld|!|a\xCC\x81" "b|12x|_a\xE2\x80\x8D" "b"},
      {{step_of(K::WordsAndSymbols)}, "  ...!? x\xE2\x91\xA0", "...!?|x|\xE2\x91\xA0"},
      {{step_of(K::ByteLevelWords)}, "I'm  here\n\n  ok 12ab", "^I|'m| | here|\n\n | ok| 12|ab"},
      {{step_of(K::ByteLevelWords)}, "'S 's 're'REDo n't  \t x", "^'|S| '|s| '|re|'|REDo| n|'t|  \t| x"},
      {{step_of(K::ByteLevelWords)}, " \nhi\xE3\x80\x80 ", "^ |\n|hi|\xE3\x80\x80 "},
      {{step_of(K::ByteLevelWords)}, "x\xC2\xB2\xC2\xB3 !!? \xE2\x82\xAC" "5", "^x|\xC2\xB2\xC2\xB3| !!?| \xE2\x82\xAC|5"},
      {{step_of(K::BertWords)}, "Hello, world!! a\xE1\xA0\x8E" "b $5", "^Hello|,|world|!|!|a\xE1\xA0\x8E" "b|$|5"},
      {{with_behavior(K::Punctuation, B::Removed)}, "a!!b,.c!", "^a|b|c"},
      {{with_behavior(K::Punctuation, B::Isolated)}, "a!!b,.c!", "^a|!|!|b|,|.|c|!"},
      {{with_behavior(K::Punctuation, B::MergedWithPrevious)}, "a!!b,.c!", "^a!|!|b,|.|c!"},
      {{with_behavior(K::Punctuation, B::MergedWithNext)}, "a!!b,.c!", "^a|!|!b|,|.c|!"},
      {{with_behavior(K::Punctuation, B::Contiguous)}, "a!!b,.c!", "^a|!!|b|,.|c|!"},
      {{with_behavior(K::Punctuation, B::Removed)}, "!a", "a"},
      {{with_behavior(K::LiteralSplit, B::Removed, "ab")}, "xababyabz", "^x|y|z"},
      {{with_behavior(K::LiteralSplit, B::Removed, "ab", true)}, "xababyabz", "ab|ab|ab"},
      {{with_behavior(K::LiteralSplit, B::Isolated, "ab", true)}, "xababyabz", "^x|ab|ab|y|ab|z"},
      {{with_behavior(K::LiteralSplit, B::MergedWithPrevious, "ab")}, "xababyabz", "^xab|ab|yab|z"},
      {{with_behavior(K::LiteralSplit, B::MergedWithPrevious, "ab", true)}, "xababyabz", "^x|ab|aby|abz"},
      {{with_behavior(K::LiteralSplit, B::MergedWithNext, "ab")}, "xababyabz", "^x|ab|aby|abz"},
      {{with_behavior(K::LiteralSplit, B::MergedWithNext, "ab", true)}, "xababyabz", "^xab|ab|yab|z"},
      {{with_behavior(K::LiteralSplit, B::Contiguous, "ab")}, "xababyabz", "^x|abab|y|ab|z"},
      {{step_of(K::Digits)}, "a123b4\xD9\xA3\xD9\xA4", "^a|123|b|4\xD9\xA3\xD9\xA4"},
      {{[] {
         // individual_digits puts each ASCII digit in its own piece, so "12" becomes "1|2".
         PreTokenizerStep s = step_of(K::Digits);
         s.individual_digits = true;
         return s;
       }()},
       "12b\xC2\xBD", "^1|2|b|\xC2\xBD"},
      {{metaspace(PrependScheme::Always)}, "hi  there you", "^\xE2\x96\x81hi|\xE2\x96\x81|\xE2\x96\x81there|\xE2\x96\x81you"},
      {{metaspace(PrependScheme::Always)}, " hi", "^\xE2\x96\x81hi"},
      {{metaspace(PrependScheme::Always)}, "a\xE2\x96\x81\xE2\x96\x81" "b",
       "^\xE2\x96\x81" "a|\xE2\x96\x81|\xE2\x96\x81" "b"},
      {{metaspace(PrependScheme::Never)}, "hi you", "^hi|\xE2\x96\x81you"},
      {{metaspace(PrependScheme::Always, false)}, "  hi\xE3\x80\x80there\tx",
       "^\xE2\x96\x81\xE2\x96\x81hi\xE3\x80\x80there\tx"},
      // "first" prepends to the piece that begins the text only.
      {{step_of(K::WhitespaceWords), metaspace(PrependScheme::First)}, "hi hi", "^\xE2\x96\x81hi|hi"},
      {{step_of(K::WhitespaceWords), metaspace(PrependScheme::First)}, " hi hi", "hi|hi"},
      {{step_of(K::WhitespaceWords), metaspace(PrependScheme::Always)}, " hi hi",
       "\xE2\x96\x81hi|\xE2\x96\x81hi"},
      {{with_behavior(K::LiteralSplit, B::Isolated, "x"), metaspace(PrependScheme::First)}, "xhi",
       "^\xE2\x96\x81x|hi"},
      {{step_of(K::PrefixSpace), step_of(K::ByteLevelWords)}, "hi there", "^ hi| there"},
      {{step_of(K::WhitespaceWords), step_of(K::PrefixSpace)}, "hi there", "^ hi| there"},
      {{step_of(K::SpaceHeadedWords)}, "  a b  ", "^  a| b|  "},
      // The library's white space, without U+180E (this system's own layouts
      // do not cut text through these steps).
      {{step_of(K::WhitespaceWords)}, "  a b\xE1\xA0\x8E" "c\xE2\x80\xAF ", "a|b\xE1\xA0\x8E" "c"},
      {{}, "left as one", "^left as one"},
      {{step_of(K::WordsAndSymbols)}, "", ""},
  };
  // Each case is cut with at_start true, so a missing "^" in a row means the first piece did not
  // begin at byte 0.
  for (const auto& c : cases) EXPECT_EQ(cut(c.steps, c.text), c.pieces) << c.text;
}

// origin is updated in place. For example, "\xC4\xB0x" with origin 2 lowercases to three bytes for
// the first character, so origin becomes 3.
std::string normalize(const std::vector<NormalizerStep>& steps, std::string text, size_t& origin) {
  apply_normalizer_steps(steps, text, origin);
  return text;
}

// pattern is the text to match for Replace, and content is what Replace and Prepend insert.
NormalizerStep normalizer(NormalizerStepKind kind, std::string pattern = "", std::string content = "") {
  NormalizerStep step;
  step.kind = kind;
  step.pattern = std::move(pattern);
  step.content = std::move(content);
  return step;
}

// Each row as the library's normalize_str gives it; `origin` is how many
// bytes at the start stand for the first character afterwards.
TEST(NormalizerSteps, NormalizeAsTheLibraryDoes) {
  using K = NormalizerStepKind;
  // BertNormalizer with lowercase off still cleans the text and puts spaces around CJK characters,
  // but keeps case.
  NormalizerStep cased = normalizer(K::BertNormalizer);
  cased.lowercase = false;
  // This Strip trims only the left side, so "  a  " keeps its trailing spaces.
  NormalizerStep left_only = normalizer(K::Strip);
  left_only.strip_right = false;
  const struct {
    std::vector<NormalizerStep> steps;
    std::string text;
    size_t origin_in;
    std::string out;
    size_t origin_out;
  } cases[] = {
      // No final sigma: each code point on its own; U+0130 becomes two.
      {{normalizer(K::Lowercase)}, "\xCE\x91\xCE\xA3 \xC4\xB0\xE1\xBA\x9E", 2,
       "\xCE\xB1\xCF\x83 i\xCC\x87\xC3\x9F", 2},
      {{normalizer(K::Lowercase)}, "\xC4\xB0x", 2, "i\xCC\x87x", 3},
      {{normalizer(K::Strip)}, "\xE3\x80\x80 a \xE1\xA0\x8E", 3, "a \xE1\xA0\x8E", 0},
      {{left_only}, "  a  ", 1, "a  ", 0},
      {{normalizer(K::Strip)}, "a ", 1, "a", 1},
      {{normalizer(K::Replace, "aa", "b")}, "aaaaa", 1, "bba", 1},
      {{normalizer(K::Replace, "a", "")}, "ahi", 1, "hi", 0},
      {{normalizer(K::Replace, " ", "\xE2\x96\x81")}, " a b", 1, "\xE2\x96\x81" "a\xE2\x96\x81" "b", 3},
      {{normalizer(K::Prepend, "", "x")}, "", 0, "", 0},
      {{normalizer(K::Prepend, "", "x")}, "ab", 1, "xab", 2},
      {{normalizer(K::Prepend, "", "x")}, "ab", 0, "xab", 0},
      {{normalizer(K::Prepend, "", "x"), normalizer(K::Replace, "x", "")}, "ab", 1, "ab", 1},
      {{cased}, std::string("a\0b\xEF\xBF\xBD" "c\xE2\x80\x8B" "d \te\x0B", 15), 1, "abcd  e", 1},
      {{cased}, "\xE2\x80\x8BHi\xE4\xB8\x80!", 3, "Hi \xE4\xB8\x80 !", 0},
      {{normalizer(K::BertNormalizer)}, "\xE4\xB8\x80X\xE2\x80\xA8", 3, " \xE4\xB8\x80 x ", 5},
      {{normalizer(K::Strip), normalizer(K::Lowercase)}, " AB ", 1, "ab", 0},
  };
  // Each row starts from its own origin_in. For example, Prepend "x" on "ab" with origin 1 gives
  // 2, because the inserted byte joins the first character's span, while origin 0 stays 0.
  for (const auto& c : cases) {
    size_t origin = c.origin_in;
    EXPECT_EQ(normalize(c.steps, c.text, origin), c.out) << c.text;
    EXPECT_EQ(origin, c.origin_out) << c.text;
  }
}

}  // namespace
