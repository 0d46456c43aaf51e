/*
 * Applies normalizer steps in order, each rewriting the whole text while keeping origin_bytes
 * equal to the output bytes that stem from the input's first character. Lowercase and
 * BertNormalizer go code point by code point through map_codepoints; Strip, Replace and Prepend
 * move byte ranges and adjust the count by position.
 */
#include "tokenizer/normalizer_steps.h"

#include <algorithm>
#include <string_view>

#include "tokenizer/unicode_classes.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

namespace uc = unicode;

// Rewrites `text` code point by code point with `emit(cp, out)`; the output
// of the code points that began before `origin_bytes` is the new origin.
template <typename Emit>
void map_codepoints(std::string& text, size_t& origin_bytes, Emit&& emit) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  size_t start = 0;
  uint32_t cp = 0;
  size_t origin = 0;
  while (next_codepoint(text, pos, cp)) {
    emit(cp, out);
    // Example: origin_bytes 1 and "Ab" lowercased: 'A' starts at byte 0, so origin is 1 after "a"
    // is written; 'b' starts at 1 and leaves it. An emit that writes nothing for the first
    // character leaves origin 0.
    if (start < origin_bytes) origin = out.size();
    start = pos;
  }
  text.swap(out);
  origin_bytes = origin;
}

void strip(const NormalizerStep& step, std::string& text, size_t& origin_bytes) {
  size_t begin = 0;
  size_t end = text.size();
  if (step.strip_left) {
    size_t pos = 0;
    uint32_t cp = 0;
    while (next_codepoint(text, pos, cp) && uc::is_white_space(cp)) begin = pos;
  }
  if (step.strip_right) {
    // Walk back over whole code points.
    while (end > begin) {
      // Step back over continuation bytes to the lead byte, never below begin.
      size_t start = end - 1;
      while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      size_t pos = start;
      uint32_t cp = 0;
      next_codepoint(text, pos, cp);
      if (!uc::is_white_space(cp)) break;
      end = start;
    }
  }
  // Example: "  ab" stripped at both ends gives begin 2, so origin_bytes 1 (a removed space)
  // becomes 0, while origin_bytes 3 would become 1.
  origin_bytes = origin_bytes > begin ? std::min(origin_bytes, end) - begin : 0;
  text = text.substr(begin, end - begin);
}

void replace(const NormalizerStep& step, std::string& text, size_t& origin_bytes) {
  std::string out;
  size_t origin = 0;
  size_t start = 0;
  // Unchanged text keeps its bytes; a replacement stands where the text it
  // replaced stood.
  const auto copy_run = [&](size_t end) {
    const size_t run_out = out.size();
    out.append(text, start, end - start);
    // A run starting inside the origin span moves origin to the output position of min(end,
    // origin_bytes).
    if (start < origin_bytes) origin = run_out + (std::min(end, origin_bytes) - start);
  };
  for (size_t at = text.find(step.pattern); at != std::string::npos;
       at = text.find(step.pattern, start)) {
    copy_run(at);
    out.append(step.content);
    // Example: "_b", origin_bytes 1, pattern "_" and content " ": the match at 0 sets origin 1,
    // the replacement standing for the first character.
    if (at < origin_bytes) origin = out.size();
    start = at + step.pattern.size();
  }
  // No match: text and origin stay as they are.
  if (start == 0) return;
  copy_run(text.size());
  text.swap(out);
  origin_bytes = origin;
}

void bert_normalize(const NormalizerStep& step, std::string& text, size_t& origin_bytes) {
  map_codepoints(text, origin_bytes, [&](uint32_t cp, std::string& out) {
    if (step.clean_text) {
      if (cp == 0 || cp == 0xFFFD || uc::is_control(cp)) return;
      if (uc::is_white_space(cp)) cp = ' ';
    }
    // Each CJK ideograph is written between two spaces; when it is the first character, both count
    // toward origin.
    const bool spaced = step.handle_chinese_chars && uc::is_cjk_ideograph(cp);
    if (spaced) out.push_back(' ');
    if (step.lowercase) {
      uc::append_lowercase(cp, out);
    } else {
      append_utf8(cp, out);
    }
    if (spaced) out.push_back(' ');
  });
}

}  // namespace

void apply_normalizer_steps(const std::vector<NormalizerStep>& steps, std::string& text,
                            size_t& origin_bytes) {
  for (const NormalizerStep& step : steps) {
    switch (step.kind) {
      case NormalizerStepKind::Lowercase:
        map_codepoints(text, origin_bytes, [](uint32_t cp, std::string& out) { uc::append_lowercase(cp, out); });
        break;
      case NormalizerStepKind::Strip:
        strip(step, text, origin_bytes);
        break;
      case NormalizerStepKind::Replace:
        replace(step, text, origin_bytes);
        break;
      case NormalizerStepKind::Prepend:
        if (!text.empty()) {
          text.insert(0, step.content);
          // The content counts toward origin only when the text begins the input (origin_bytes >
          // 0), since it now stands before that character.
          if (origin_bytes > 0) origin_bytes += step.content.size();
        }
        break;
      case NormalizerStepKind::BertNormalizer:
        bert_normalize(step, text, origin_bytes);
        break;
    }
  }
}

}  // namespace vornix::tokenize
