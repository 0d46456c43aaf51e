#pragma once
// The pre-tokenizers a "tokenizer.json" may declare, as steps that cut
// pieces of text into smaller pieces, each the reference form of what the
// Hugging Face tokenizers library does for that type (character classes
// from unicode_classes.h). A file's "pre_tokenizer" section becomes a list
// of these (pipeline_json.h). The system's own layouts plan one of the
// first two kinds alone; the encoder cuts those files on its direct path
// instead, at the system's own white space.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::tokenize {

// What happens to the matches of a splitting step, and to the text around
// them.
enum class SplitBehavior : int32_t {
  Removed,             // matches dropped
  Isolated,            // every match a piece of its own
  MergedWithPrevious,  // a match joins the piece before it
  MergedWithNext,      // a match joins the piece after it
  Contiguous,          // adjacent matches form one piece
};

enum class PreTokenizerStepKind : int32_t {
  SpaceHeadedWords,  // pretokenize: white space heads the word after it (our byte-level split)
  WhitespaceWords,   // "WhitespaceSplit": runs of non-white-space (the library's white space, without U+180E)
  WordsAndSymbols,   // "Whitespace": runs of word characters, runs of other non-space characters
  ByteLevelWords,    // the expression of "ByteLevel" with "use_regex": contractions, letters, numbers...
  BertWords,         // "BertPreTokenizer": split at white space, every punctuation character alone
  Punctuation,       // "Punctuation": every punctuation character is a match
  Digits,            // "Digits": runs of numeric characters (or each one) are matches, isolated
  Metaspace,         // "Metaspace": spaces become `replacement`, prepended by scheme, split before it
  LiteralSplit,      // "Split" with a "String" pattern: its occurrences are the matches
  PrefixSpace,       // "ByteLevel" with "add_prefix_space": a space before a piece lacking one
};

enum class PrependScheme : int32_t { Always, First, Never };

struct PreTokenizerStep {
  PreTokenizerStepKind kind = PreTokenizerStepKind::WhitespaceWords;
  SplitBehavior behavior = SplitBehavior::Isolated;  // Punctuation, LiteralSplit
  bool invert = false;                               // LiteralSplit
  bool individual_digits = false;                    // Digits
  std::string pattern;                               // LiteralSplit, never empty
  std::string replacement = "\xE2\x96\x81";          // Metaspace: one code point (U+2581)
  PrependScheme prepend_scheme = PrependScheme::Always;
  bool split = true;                                 // Metaspace
};

inline PreTokenizerStep step_of(PreTokenizerStepKind kind) {
  PreTokenizerStep step;
  step.kind = kind;
  return step;
}

// A piece on its way to the model. `origin_bytes`: how many bytes at its
// start stand for the text's first character (what a normalizer put before
// it, or made of it, included); 0 when the piece begins anywhere else.
// Metaspace's "first" scheme prepends only to a piece that has some.
struct TextPiece {
  std::string text;
  size_t origin_bytes = 0;
};

// The bytes [begin, end) of `piece` as a piece of its own.
TextPiece sub_piece(const TextPiece& piece, size_t begin, size_t end);

// Cuts every piece with each step in turn; pieces left empty are dropped.
// The pieces must be valid UTF-8.
void apply_pre_tokenizer_steps(const std::vector<PreTokenizerStep>& steps,
                               std::vector<TextPiece>& pieces);

// One step on one piece, appending the resulting pieces to `out`.
void apply_pre_tokenizer_step(const PreTokenizerStep& step, const TextPiece& piece,
                              std::vector<TextPiece>& out);

// A byte span [begin, end) of a piece.
struct ByteSpan {
  size_t begin;
  size_t end;
};

// The pieces of `piece` around the sorted, non-overlapping `matches`, by
// `behavior`; with `invert` the text between the matches counts as the
// matches instead. Empty pieces are left out.
void split_at_matches(const TextPiece& piece, const std::vector<ByteSpan>& matches,
                      SplitBehavior behavior, bool invert, std::vector<TextPiece>& out);

// The spans that the expression of "ByteLevel" with "use_regex" true
// matches in valid UTF-8 `text`: 's 't 're 've 'm 'll 'd, then an optional
// space before a run of letters, of numbers, or of other characters that are
// no white space, then white space (a run before a non-space character
// leaves that character's space to it). They cover the whole text.
std::vector<ByteSpan> byte_level_word_spans(std::string_view text);

// The spans of "Whitespace": runs of word characters and runs of characters
// that are neither word characters nor white space.
std::vector<ByteSpan> word_and_symbol_spans(std::string_view text);

}  // namespace vornix::tokenize
