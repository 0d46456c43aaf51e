/*
 * Runs the pre-tokenizer steps on TextPiece values: each step splits one piece into pieces
 * appended to an output vector, and apply_pre_tokenizer_steps passes all pieces through each step
 * in order. Most splitters scan code points through Codepoints, produce byte spans of matches, and
 * hand them to keep_spans or split_at_matches. Those build the output with sub_piece, which also
 * carries each piece's leading byte count origin_bytes into the new pieces.
 */
#include "tokenizer/pre_tokenizer_steps.h"

#include <algorithm>
#include <utility>

#include "tokenizer/pretokenize.h"
#include "tokenizer/unicode_classes.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

namespace uc = unicode;

// The code points of `text` with the byte offset of each, and the end.
struct Codepoints {
  std::vector<uint32_t> cps;
  std::vector<size_t> offsets;  // cps.size() + 1 entries

  explicit Codepoints(std::string_view text) {
    size_t pos = 0;
    uint32_t cp = 0;
    // offsets[k] is the byte start of code point k, and the last entry is the end of the scanned
    // bytes, so a run [i, k) of code points maps to bytes [offsets[i], offsets[k]).
    offsets.push_back(0);
    while (next_codepoint(text, pos, cp)) {
      cps.push_back(cp);
      offsets.push_back(pos);
    }
  }
  size_t size() const { return cps.size(); }
};

bool is_byte_level_other(uint32_t cp) {
  // The complement of white space, letters and numbers, like the expression's [^\s\p{L}\p{N}]
  // class; every code point is therefore in one of the four classes.
  return !uc::is_white_space(cp) && !uc::is_letter(cp) && !uc::is_number(cp);
}

// The end (in code points) of the byte-level expression's match at `i`.
size_t byte_level_match_end(const std::vector<uint32_t>& cps, size_t i) {
  const size_t n = cps.size();
  const uint32_t c = cps[i];
  // Contractions are matched first and only with an ASCII apostrophe and lower-case letters; "'S"
  // falls through to a run of other characters.
  if (c == '\'' && i + 1 < n) {
    const uint32_t c1 = cps[i + 1];
    if (c1 == 's' || c1 == 't' || c1 == 'm' || c1 == 'd') return i + 2;
    if (i + 2 < n) {
      const uint32_t c2 = cps[i + 2];
      if ((c1 == 'r' && c2 == 'e') || (c1 == 'v' && c2 == 'e') || (c1 == 'l' && c2 == 'l')) return i + 3;
    }
  }
  const size_t j = c == ' ' ? i + 1 : i;
  if (j < n) {
    bool (*run_class)(uint32_t) = nullptr;
    if (uc::is_letter(cps[j])) {
      run_class = &uc::is_letter;
    } else if (uc::is_number(cps[j])) {
      run_class = &uc::is_number;
    } else if (is_byte_level_other(cps[j])) {
      run_class = &is_byte_level_other;
    }
    if (run_class != nullptr) {
      size_t k = j;
      while (k < n && run_class(cps[k])) ++k;
      return k;
    }
  }
  // White space: a run that reaches the end, or else the run but its last
  // character when that leaves at least one; a lone one stands alone.
  size_t k = i;
  while (k < n && uc::is_white_space(cps[k])) ++k;
  // The k - 1 == i case guarantees progress. For "a  b", at i = 1 the run ends at k = 3, so 2 is
  // returned: the first space stands alone and the second joins " b". For "a\nb", the lone newline
  // returns 2.
  if (k == n || k - 1 == i) return k;
  return k - 1;
}

// For "a12b" with a digit test, the result is one span covering bytes [1,3), or [1,2) and [2,3)
// when `individual` is set.
std::vector<ByteSpan> spans_where(std::string_view text, bool (*in_match)(uint32_t),
                                  bool individual) {
  const Codepoints cp(text);
  std::vector<ByteSpan> spans;
  for (size_t i = 0; i < cp.size();) {
    if (!in_match(cp.cps[i])) {
      ++i;
      continue;
    }
    size_t k = i + 1;
    if (!individual) {
      while (k < cp.size() && in_match(cp.cps[k])) ++k;
    }
    spans.push_back({cp.offsets[i], cp.offsets[k]});
    i = k;
  }
  return spans;
}

std::vector<ByteSpan> literal_spans(std::string_view text, std::string_view pattern) {
  std::vector<ByteSpan> spans;
  // Matches do not overlap: the search resumes after each match's end, so "aaa" split by "aa"
  // gives only [0,2).
  for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at)) {
    spans.push_back({at, at + pattern.size()});
    at += pattern.size();
  }
  return spans;
}

// Keeps the matched spans as pieces, dropping what lies between them.
void keep_spans(const TextPiece& piece, const std::vector<ByteSpan>& spans,
                std::vector<TextPiece>& out) {
  for (const ByteSpan& s : spans) {
    out.push_back(sub_piece(piece, s.begin, s.end));
  }
}

// White space is dropped, each punctuation code point becomes its own piece, and other runs form
// words, so "Hi, you" gives "Hi", ",", "you".
void bert_words(const TextPiece& piece, std::vector<TextPiece>& out) {
  const Codepoints cp(piece.text);
  size_t word_start = 0;
  bool in_word = false;
  const auto flush = [&](size_t end) {
    if (in_word) {
      const size_t b = cp.offsets[word_start];
      out.push_back(sub_piece(piece, b, cp.offsets[end]));
    }
    in_word = false;
  };
  for (size_t i = 0; i < cp.size(); ++i) {
    const uint32_t c = cp.cps[i];
    if (uc::is_white_space(c)) {
      flush(i);
    } else if (uc::is_punctuation(c)) {
      flush(i);
      const size_t b = cp.offsets[i];
      out.push_back(sub_piece(piece, b, cp.offsets[i + 1]));
    } else if (!in_word) {
      in_word = true;
      word_start = i;
    }
  }
  // Emits a word still open at the end of the piece.
  flush(cp.size());
}

void metaspace(const PreTokenizerStep& step, const TextPiece& piece, std::vector<TextPiece>& out) {
  TextPiece replaced;
  for (size_t i = 0; i < piece.text.size(); ++i) {
    // Copying byte by byte is enough, because in UTF-8 a space byte never occurs inside a
    // multi-byte character.
    if (piece.text[i] == ' ') {
      replaced.text += step.replacement;
    } else {
      replaced.text.push_back(piece.text[i]);
    }
    // origin_bytes becomes the replaced length covering the original leading bytes. For "a b" with
    // origin 2 and a 3-byte replacement, it goes 1, then 4, and stays 4.
    if (i < piece.origin_bytes) replaced.origin_bytes = replaced.text.size();
  }
  const bool prepend = step.prepend_scheme == PrependScheme::Always ||
                       (step.prepend_scheme == PrependScheme::First && piece.origin_bytes > 0);
  // No second replacement is added when the text already starts with one, as it does when the
  // piece began with a space.
  if (prepend && !starts_with(replaced.text, step.replacement)) {
    // What is put before a character stands where that character stood.
    replaced.text.insert(0, step.replacement);
    if (replaced.origin_bytes > 0) replaced.origin_bytes += step.replacement.size();
  }
  if (!step.split) {
    out.push_back(std::move(replaced));
    return;
  }
  // MergedWithNext makes each replacement start the following piece: R a R b gives "Ra" and "Rb".
  split_at_matches(replaced, literal_spans(replaced.text, step.replacement),
                   SplitBehavior::MergedWithNext, false, out);
}

// The words are substrings of the (valid) piece in order, so each is found
// where the one before ended or after it.
void words_of(const std::vector<std::string>& words, const TextPiece& piece,
              std::vector<TextPiece>& out) {
  size_t cursor = 0;
  for (const std::string& word : words) {
    const size_t at = piece.text.find(word, cursor);
    out.push_back(sub_piece(piece, at, at + word.size()));
    cursor = at + word.size();
  }
}

}  // namespace

TextPiece sub_piece(const TextPiece& piece, size_t begin, size_t end) {
  // The overlap of [begin, end) with the leading origin bytes. With origin 5, the range [3,8)
  // keeps 2 and the range [6,8) keeps 0.
  const size_t origin = piece.origin_bytes > begin ? std::min(piece.origin_bytes, end) - begin : 0;
  return {piece.text.substr(begin, end - begin), origin};
}

void split_at_matches(const TextPiece& piece, const std::vector<ByteSpan>& matches,
                      SplitBehavior behavior, bool invert, std::vector<TextPiece>& out) {
  // The piece as alternating spans, each marked as a match or not.
  struct Span {
    size_t begin;
    size_t end;
    bool match;
  };
  std::vector<Span> spans;
  size_t pos = 0;
  // Matches must be sorted and non-overlapping; a match ending where the next begins yields two
  // adjacent match spans, and an empty match yields none.
  for (const ByteSpan& m : matches) {
    if (m.begin > pos) spans.push_back({pos, m.begin, invert});
    if (m.end > m.begin) spans.push_back({m.begin, m.end, !invert});
    pos = m.end;
  }
  if (pos < piece.text.size()) spans.push_back({pos, piece.text.size(), invert});

  // Merging is allowed only onto pieces this call pushed, so a span is never glued onto output
  // from an earlier piece.
  const size_t first_out = out.size();
  const auto push = [&](const Span& s) { out.push_back(sub_piece(piece, s.begin, s.end)); };
  const auto extend = [&](const Span& s) { out.back().text.append(piece.text, s.begin, s.end - s.begin); };
  bool previous_match = false;
  for (const Span& s : spans) {
    const bool can_extend = out.size() > first_out;
    switch (behavior) {
      case SplitBehavior::Removed:
        if (!s.match) push(s);
        break;
      case SplitBehavior::Isolated:
        push(s);
        break;
      case SplitBehavior::MergedWithPrevious:
        // A match joins the non-match before it. Adjacent match spans stay separate, because the
        // second one sees previous_match set.
        if (s.match && !previous_match && can_extend) {
          extend(s);
        } else {
          push(s);
        }
        break;
      case SplitBehavior::MergedWithNext:
        if (!s.match && previous_match && can_extend) {
          extend(s);
        } else {
          push(s);
        }
        break;
      case SplitBehavior::Contiguous:
        // Only adjacent matches join: "a--b" split by "-" gives "a", "--", "b".
        if (s.match && previous_match && can_extend) {
          extend(s);
        } else {
          push(s);
        }
        break;
    }
    previous_match = s.match;
  }
}

std::vector<ByteSpan> byte_level_word_spans(std::string_view text) {
  const Codepoints cp(text);
  std::vector<ByteSpan> spans;
  for (size_t i = 0; i < cp.size();) {
    // Each end lies past i, so the spans cover the whole text with no gaps.
    const size_t end = byte_level_match_end(cp.cps, i);
    spans.push_back({cp.offsets[i], cp.offsets[end]});
    i = end;
  }
  return spans;
}

std::vector<ByteSpan> word_and_symbol_spans(std::string_view text) {
  const Codepoints cp(text);
  std::vector<ByteSpan> spans;
  for (size_t i = 0; i < cp.size();) {
    const uint32_t c = cp.cps[i];
    bool (*run_class)(uint32_t) = nullptr;
    if (uc::is_word_char(c)) {
      run_class = &uc::is_word_char;
    } else if (!uc::is_white_space(c)) {
      // A lambda with no captures converts to a plain function pointer. "hi!! x" gives "hi", "!!"
      // and "x", with white space dropped.
      run_class = [](uint32_t x) { return !uc::is_word_char(x) && !uc::is_white_space(x); };
    }
    if (run_class == nullptr) {
      ++i;
      continue;
    }
    size_t k = i + 1;
    while (k < cp.size() && run_class(cp.cps[k])) ++k;
    spans.push_back({cp.offsets[i], cp.offsets[k]});
    i = k;
  }
  return spans;
}

void apply_pre_tokenizer_step(const PreTokenizerStep& step, const TextPiece& piece,
                              std::vector<TextPiece>& out) {
  switch (step.kind) {
    case PreTokenizerStepKind::SpaceHeadedWords:
      words_of(pretokenize(piece.text), piece, out);
      return;
    case PreTokenizerStepKind::WhitespaceWords:
      for_each_whitespace_word<false>(piece.text, [&](std::string_view word) {
        // The callback gets views into piece.text, so the pointer difference is the word's byte
        // offset.
        const size_t begin = static_cast<size_t>(word.data() - piece.text.data());
        out.push_back(sub_piece(piece, begin, begin + word.size()));
      });
      return;
    case PreTokenizerStepKind::WordsAndSymbols:
      keep_spans(piece, word_and_symbol_spans(piece.text), out);
      return;
    case PreTokenizerStepKind::ByteLevelWords:
      keep_spans(piece, byte_level_word_spans(piece.text), out);
      return;
    case PreTokenizerStepKind::BertWords:
      bert_words(piece, out);
      return;
    case PreTokenizerStepKind::Punctuation:
      split_at_matches(piece, spans_where(piece.text, &uc::is_punctuation, true), step.behavior,
                       false, out);
      return;
    case PreTokenizerStepKind::Digits:
      split_at_matches(piece, spans_where(piece.text, &uc::is_numeric, step.individual_digits),
                       SplitBehavior::Isolated, false, out);
      return;
    case PreTokenizerStepKind::Metaspace:
      metaspace(step, piece, out);
      return;
    case PreTokenizerStepKind::LiteralSplit:
      split_at_matches(piece, literal_spans(piece.text, step.pattern), step.behavior, step.invert,
                       out);
      return;
    case PreTokenizerStepKind::PrefixSpace:
      if (starts_with(piece.text, " ")) {
        out.push_back(piece);
      } else {
        // The added space counts toward origin_bytes only when the piece already had origin bytes.
        out.push_back({" " + piece.text, piece.origin_bytes > 0 ? piece.origin_bytes + 1 : 0});
      }
      return;
  }
}

void apply_pre_tokenizer_steps(const std::vector<PreTokenizerStep>& steps,
                               std::vector<TextPiece>& pieces) {
  // next keeps its capacity from step to step, because the swap hands the old vector back for
  // reuse.
  std::vector<TextPiece> next;
  for (const PreTokenizerStep& step : steps) {
    next.clear();
    for (const TextPiece& piece : pieces) {
      if (!piece.text.empty()) apply_pre_tokenizer_step(step, piece, next);
    }
    pieces.swap(next);
  }
  // Also runs when `steps` is empty, so empty pieces never reach the caller.
  std::erase_if(pieces, [](const TextPiece& p) { return p.text.empty(); });
}

}  // namespace vornix::tokenize
