/*
 * Encodes text into token ids in a plain, slow way so that tests can compare the results.
 * encode_text_append either cuts the text with a simple whitespace cutter, or, for a custom
 * pipeline, splits off raw added tokens, normalizes each remaining segment, splits off normalized
 * added tokens and runs the pre-tokenizer steps. append_piece_ids then sends every piece to the
 * BPE, WordPiece or Unigram routine. The caller's Cache is the only state kept between calls. Its
 * keys name the model prefix and the piece but not the encoder, so one Cache must serve only one
 * encoder.
 */
#pragma once
// The encoder's earlier implementation, kept whole as the reference that the
// randomized tests hold the fast path to: a node-based cache keyed by model
// prefix and piece, pieces cut into a vector of strings, BPE merged through a
// heap over the pair hash map, WordPiece and Unigram on re-encoded copies.
// It reads the loaded tables of a TokenizerEncoder and none of its newer
// derived ones, so a fault in those shows up as a difference. Slow on
// purpose; for tests only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tokenizer/byte_level.h"
#include "tokenizer/encoder_detail.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/utf8.h"

namespace reference {

using vornix::tokenize::AddedTokenMatcher;
using vornix::tokenize::MergeRule;
using vornix::tokenize::TextPiece;
using vornix::tokenize::TokenizerEncoder;

// Model prefix ("bpe:", "wp:", "uni:") and piece -> ids.
using Cache = std::unordered_map<std::string, std::vector<uint32_t>>;

// Unchanged by the fast path, so shared with it.
using vornix::tokenize::detail::split_codepoint_offsets;

// The earlier cutters, as the trainer used them.
inline std::vector<std::string> pretokenize(std::string_view text) {
  // Whitespace builds up in pending_space and becomes the front of the next word. For example, "a
  // b" gives "a" and "  b", and "a " gives "a" and " ". Text made only of whitespace gives one
  // piece.
  std::vector<std::string> pieces;
  std::string word;
  std::string pending_space;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    if (is_whitespace_codepoint(cp)) {
      if (!word.empty()) {
        pieces.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared to make the empty()
        // checks hold.
        word.clear();
      }
      append_utf8(cp, pending_space);
    } else {
      // word is empty at this point, so the swap moves the pending space into word and leaves
      // pending_space empty.
      if (word.empty()) word.swap(pending_space);
      append_utf8(cp, word);
    }
  }
  // Trailing whitespace becomes a piece of its own only when no word is still open. Because of the
  // branch above, an open word never also has pending space.
  if (!word.empty()) {
    pieces.push_back(std::move(word));
  } else if (!pending_space.empty()) {
    pieces.push_back(std::move(pending_space));
  }
  return pieces;
}

// Unlike pretokenize, this drops all whitespace, so texts that are only whitespace give no words.
inline std::vector<std::string> split_whitespace_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) {
    if (is_whitespace_codepoint(cp)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      append_utf8(cp, word);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The byte count goes in bits 32 and up, and the bytes go little-endian into the low bits. For
// steps of up to four bytes, this makes "é" (0xC3 0xA9) into (2<<32)|0xA9C3, so a one-byte step
// can never share a key with a longer one.
inline uint64_t pack_step_bytes(std::string_view bytes) {
  uint64_t key = static_cast<uint64_t>(bytes.size()) << 32;
  for (size_t i = 0; i < bytes.size(); ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return key;
}

// Every pass merges all occurrences of the lowest ranked pair, leftmost
// first; a heap of (rank, left node) holds the candidates, pairs made by a
// pass wait for the next one.
inline void apply_bpe_merges(const std::unordered_map<uint64_t, MergeRule>& merges,
                             std::vector<uint32_t>& symbols) {
  // kNone ends the linked list. kDead is written into prev of a node that was merged into its left
  // neighbour.
  constexpr int32_t kNone = -1;
  constexpr int32_t kDead = -2;
  const size_t n = symbols.size();
  if (n < 2 || merges.empty()) return;
  std::vector<int32_t> prev(n);
  std::vector<int32_t> next(n);
  std::vector<uint64_t> heap;
  std::vector<uint64_t> pending;
  // This is a doubly linked list over the indices, so a merge unlinks a node without shifting the
  // vector.
  for (size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<int32_t>(i) - 1;
    next[i] = i + 1 < n ? static_cast<int32_t>(i + 1) : kNone;
  }
  // Finds the rule for a node and its current right neighbour. It returns null at the end of the
  // list or when no rule exists for the pair.
  const auto rule_at = [&](int32_t left) -> const MergeRule* {
    const int32_t right = next[left];
    if (right == kNone) return nullptr;
    const auto it = merges.find(TokenizerEncoder::pair_key(symbols[left], symbols[right]));
    return it == merges.end() ? nullptr : &it->second;
  };
  const auto add_pair = [&](int32_t left, std::vector<uint64_t>& into) {
    if (const MergeRule* rule = rule_at(left)) {
      // The rank goes in the high 32 bits and the left index in the low 32 bits. A min-heap
      // therefore orders entries by rank first and by leftmost position second; rank 3 at node 5
      // packs to (3<<32)|5.
      into.push_back((static_cast<uint64_t>(rule->rank) << 32) | static_cast<uint32_t>(left));
    }
  };
  for (size_t i = 0; i + 1 < n; ++i) add_pair(static_cast<int32_t>(i), heap);
  // With std::greater, the std heap functions keep the smallest entry at the front.
  const std::greater<uint64_t> later;
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    const uint64_t rank = heap.front() >> 32;
    pending.clear();
    // Every entry of the current rank is taken, leftmost first. For example, with symbols a a a
    // and rule (a,a) at rank 0, entry 0 merges nodes 0 and 1, and entry 1 is then skipped as dead,
    // giving [aa, a].
    while (!heap.empty() && (heap.front() >> 32) == rank) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const auto left = static_cast<int32_t>(heap.back() & 0xFFFFFFFFu);
      heap.pop_back();
      // Skips an entry whose left node was absorbed into its own left neighbour.
      if (prev[left] == kDead) continue;
      const MergeRule* rule = rule_at(left);
      // Skips an entry whose pair changed after it was pushed, since the rule now found (or its
      // absence) no longer matches the rank the entry carries.
      if (rule == nullptr || rule->rank != rank) continue;
      const int32_t right = next[left];
      symbols[left] = rule->merged;
      next[left] = next[right];
      if (next[right] != kNone) prev[next[right]] = left;
      prev[right] = kDead;
      // New pairs on both sides go to pending rather than the heap. A pair created in this pass,
      // even at the same rank, therefore waits for the next pass.
      if (prev[left] != kNone) add_pair(prev[left], pending);
      add_pair(left, pending);
    }
    for (const uint64_t entry : pending) {
      heap.push_back(entry);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  // Node 0 is never a right node, so it always survives. Following next from 0 visits the
  // surviving symbols in order while compacting them.
  size_t out = 0;
  for (int32_t i = 0; i != kNone; i = next[i]) symbols[out++] = symbols[i];
  symbols.resize(out);
}

// A symbol with no token (a negative entry) becomes unk_id when the encoder has one. Otherwise it
// is dropped.
inline void append_symbol_ids(const TokenizerEncoder& enc, const std::vector<uint32_t>& symbols,
                              std::vector<uint32_t>& out) {
  for (const uint32_t s : symbols) {
    const int64_t token = enc.bpe_symbol_token[s];
    if (token >= 0) {
      out.push_back(static_cast<uint32_t>(token));
    } else if (enc.has_unk) {
      out.push_back(enc.unk_id);
    }
  }
}

// The bytes of each code point are looked up as one initial symbol. A step not in the table
// becomes bpe_unk_symbol when that is non-negative, and is dropped before merging otherwise.
inline void bpe_encode_mapped(const TokenizerEncoder& enc, std::string_view piece,
                              std::vector<uint32_t>& out) {
  std::vector<uint32_t> symbols;
  size_t pos = 0;
  uint32_t cp = 0;
  for (size_t start = 0; next_codepoint(piece, pos, cp); start = pos) {
    const auto it = enc.bpe_step_symbol.find(pack_step_bytes(piece.substr(start, pos - start)));
    if (it != enc.bpe_step_symbol.end()) {
      symbols.push_back(it->second);
    } else if (enc.bpe_unk_symbol >= 0) {
      symbols.push_back(static_cast<uint32_t>(enc.bpe_unk_symbol));
    }
  }
  apply_bpe_merges(enc.merges, symbols);
  append_symbol_ids(enc, symbols, out);
}

inline void bpe_encode_raw_bytes(const TokenizerEncoder& enc, std::string_view raw,
                                 std::vector<uint32_t>& out) {
  // Each byte value is used directly as its symbol number, which needs symbols 0 to 255. With
  // fewer than 256 symbol tokens, the piece gives no ids.
  if (enc.bpe_symbol_token.size() < 256) return;
  std::vector<uint32_t> symbols;
  for (const char c : raw) symbols.push_back(static_cast<unsigned char>(c));
  apply_bpe_merges(enc.merges, symbols);
  append_symbol_ids(enc, symbols, out);
}

// Greedy longest match from the left, pieces after the first with the
// continuing prefix; an unmatched rest makes the word the unknown token.
inline void wordpiece_encode(const TokenizerEncoder& enc, std::string_view word,
                             std::vector<uint32_t>& out) {
  std::string norm;
  std::vector<uint32_t> bounds;
  std::string candidate;
  split_codepoint_offsets(word, norm, bounds);
  // bounds holds the byte offset in norm where each code point starts, plus one final offset, so n
  // is the code point count.
  const size_t n = bounds.size() - 1;
  if (n == 0) return;
  if (n > enc.max_input_chars_per_word) {
    if (enc.has_unk) out.push_back(enc.unk_id);
    return;
  }
  // Marks where this word's ids begin, so that a failed match can drop the partial ids.
  const size_t first = out.size();
  const std::string& prefix = enc.continuing_subword_prefix;
  size_t start = 0;
  while (start < n) {
    const size_t prefix_size = start > 0 ? prefix.size() : 0;
    bool found = false;
    // The prefix plus the candidate must fit in wordpiece_max_token_bytes. For example, with a
    // maximum of 8, prefix "##" and start at byte 3, limit is 9, and last becomes the greatest
    // boundary at or below 9. The min() keeps the uint32 sum from overflowing.
    if (prefix_size <= enc.wordpiece_max_token_bytes) {
      const uint32_t limit =
          bounds[start] + static_cast<uint32_t>(std::min<size_t>(
                              enc.wordpiece_max_token_bytes - prefix_size, UINT32_MAX - bounds[start]));
      const size_t last = static_cast<size_t>(
          std::upper_bound(bounds.begin() + static_cast<std::ptrdiff_t>(start + 1), bounds.end(), limit) -
          bounds.begin() - 1);
      for (size_t end = last; end > start; --end) {
        candidate.assign(prefix, 0, prefix_size);
        candidate.append(norm, bounds[start], bounds[end] - bounds[start]);
        const auto it = enc.vocab.find(candidate);
        // Tokens listed in added_only_tokens are in the vocabulary but are never produced by the
        // model.
        if (it != enc.vocab.end() &&
            (enc.added_only_tokens.empty() || enc.added_only_tokens.count(candidate) == 0)) {
          out.push_back(it->second);
          start = end;
          found = true;
          break;
        }
      }
    }
    // With an unknown token, the whole word becomes one unk_id and its partial ids are removed.
    // Without one, the ids matched so far stay and the rest of the word is lost.
    if (!found) {
      if (enc.has_unk) {
        out.resize(first);
        out.push_back(enc.unk_id);
      }
      return;
    }
  }
}

// Each node's edge bytes lie sorted in edge_bytes[edge_begin, edge_end), which lower_bound relies
// on. The returned value is the child node, or -1 when no such edge exists.
inline int64_t trie_child(const vornix::tokenize::detail::UnigramTrie& trie, uint32_t node, uint8_t byte) {
  const auto& n = trie.nodes[node];
  const auto begin = trie.edge_bytes.begin() + n.edge_begin;
  const auto end = trie.edge_bytes.begin() + n.edge_end;
  const auto it = std::lower_bound(begin, end, byte);
  if (it == end || *it != byte) return -1;
  return trie.edge_child[static_cast<size_t>(it - trie.edge_bytes.begin())];
}

// The result is the piece of the node reached after the whole text. It can be negative when that
// node ends no piece, and is -1 when the path breaks.
inline int32_t trie_find(const vornix::tokenize::detail::UnigramTrie& trie, std::string_view text) {
  if (trie.nodes.empty()) return -1;
  uint32_t node = 0;
  for (const char c : text) {
    const int64_t child = trie_child(trie, node, static_cast<uint8_t>(c));
    if (child < 0) return -1;
    node = static_cast<uint32_t>(child);
  }
  return trie.nodes[node].piece;
}

// Viterbi over the code points; runs of unknown code points fuse into one
// unknown token.
inline void unigram_encode(const TokenizerEncoder& enc, std::string_view word,
                           std::vector<uint32_t>& out) {
  // Any score above kReached means the position was reached. kUnkNode marks a step taken as the
  // unknown token.
  constexpr double kUnscored = -1e100;
  constexpr double kReached = -5e99;
  constexpr int32_t kUnkNode = -2;
  if (enc.unigram_pieces.empty() || enc.unigram_trie.nodes.empty()) return;
  std::string norm;
  std::vector<uint32_t> bounds;
  split_codepoint_offsets(word, norm, bounds);
  const size_t n = bounds.size() - 1;
  if (n == 0) return;
  std::vector<double> best_score(n + 1, kUnscored);
  best_score[0] = 0.0;
  std::vector<int32_t> best_start(n + 1, -1);
  std::vector<int32_t> best_piece(n + 1, -1);
  const auto relax = [&](size_t from, size_t to, double score, int32_t piece) {
    const double candidate = best_score[from] + score;
    if (candidate > best_score[to]) {
      best_score[to] = candidate;
      best_start[to] = static_cast<int32_t>(from);
      best_piece[to] = piece;
    }
  };
  const auto& trie = enc.unigram_trie;
  for (size_t i = 0; i < n; ++i) {
    // A boundary that no earlier step reached cannot start a piece.
    if (!(best_score[i] > kReached)) continue;
    bool single = false;
    uint32_t node = 0;
    size_t j = i;
    // The trie is walked byte by byte, and pieces are checked only where the walk lands on a code
    // point boundary. single records whether some piece covers exactly the code point at i.
    for (size_t pos = bounds[i]; pos < norm.size();) {
      const int64_t child = trie_child(trie, node, static_cast<uint8_t>(norm[pos]));
      if (child < 0) break;
      node = static_cast<uint32_t>(child);
      if (++pos != bounds[j + 1]) continue;
      ++j;
      const int32_t piece = trie.nodes[node].piece;
      if (piece < 0) continue;
      relax(i, j, enc.unigram_pieces[static_cast<size_t>(piece)].score, piece);
      single = single || j == i + 1;
    }
    // The one-code-point unknown step is added only when no piece covers that code point. Whenever
    // has_unk is set, this keeps every boundary reachable.
    if (enc.has_unk && !single) relax(i, i + 1, enc.unigram_unk_score, kUnkNode);
  }
  // An unreachable end only happens without has_unk unless the word is empty, and then the word
  // gives no ids.
  if (!(best_score[n] > kReached)) {
    if (enc.has_unk) out.push_back(enc.unk_id);
    return;
  }
  std::vector<int32_t> ends;
  // Walks back from n through best_start to recover the chosen pieces, then reverses them into
  // order.
  for (int32_t at = static_cast<int32_t>(n); at >= 1;) {
    if (best_piece[at] == -1 || best_start[at] < 0) break;
    ends.push_back(at);
    at = best_start[at];
  }
  std::reverse(ends.begin(), ends.end());
  // A step counts as unknown when it is either the unknown step itself or a vocabulary piece whose
  // id equals unk_id.
  const auto is_unknown = [&](int32_t end) {
    const int32_t piece = best_piece[end];
    return piece == kUnkNode ||
           (enc.has_unk && enc.unigram_pieces[static_cast<size_t>(piece)].id == enc.unk_id);
  };
  for (size_t k = 0; k < ends.size(); ++k) {
    if (!enc.has_unk || !is_unknown(ends[k])) {
      out.push_back(enc.unigram_pieces[static_cast<size_t>(best_piece[ends[k]])].id);
      continue;
    }
    // Consecutive unknown steps fuse into one run. A lone vocabulary piece with the unknown id
    // keeps its own id.
    size_t last = k;
    while (last + 1 < ends.size() && is_unknown(ends[last + 1])) ++last;
    if (last == k && best_piece[ends[k]] != kUnkNode) {
      out.push_back(enc.unigram_pieces[static_cast<size_t>(best_piece[ends[k]])].id);
      continue;
    }
    // The bytes of the whole run are looked up in the trie. If they form a piece, that piece's id
    // is used; otherwise one unk_id stands for the run.
    const size_t from = bounds[static_cast<size_t>(best_start[ends[k]])];
    const size_t to = bounds[static_cast<size_t>(ends[last])];
    const int32_t piece = trie_find(trie, std::string_view(norm).substr(from, to - from));
    out.push_back(piece >= 0 ? enc.unigram_pieces[static_cast<size_t>(piece)].id : enc.unk_id);
    k = last;
  }
}

// Empty pieces give nothing. For byte-level BPE, the key holds the byte-mapped text while the
// encoder gets the raw bytes; WordPiece and Unigram get the mapped text as both key and input.
inline void append_piece_ids(const TokenizerEncoder& enc, std::string_view piece, Cache& cache,
                             std::vector<uint32_t>& ids) {
  if (piece.empty()) return;
  const bool byte_level = enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel;
  std::string key;
  std::string mapped;
  std::string_view input = piece;
  void (*encode)(const TokenizerEncoder&, std::string_view, std::vector<uint32_t>&) = nullptr;
  if (enc.model_kind == ModelKind::BPE) {
    key = "bpe:";
    if (byte_level) {
      for (const char c : piece) key += enc.byte_to_unicode[static_cast<unsigned char>(c)];
      encode = &bpe_encode_raw_bytes;
    } else {
      key.append(piece);
      encode = &bpe_encode_mapped;
    }
  } else {
    if (byte_level) {
      mapped = byte_level_encode(piece, enc.byte_to_unicode);
      input = mapped;
    }
    key.assign(enc.model_kind == ModelKind::WordPiece ? "wp:" : "uni:").append(input);
    encode = enc.model_kind == ModelKind::WordPiece ? &wordpiece_encode : &unigram_encode;
  }
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::vector<uint32_t> out;
    bool done = false;
    // With bpe_ignore_merges, a piece that is a whole vocabulary token skips merging.
    // key.substr(4) strips "bpe:", leaving the mapped text for byte-level pieces.
    if (enc.bpe_ignore_merges && enc.model_kind == ModelKind::BPE) {
      const auto whole = enc.vocab.find(key.substr(4));
      if (whole != enc.vocab.end()) {
        out.push_back(whole->second);
        done = true;
      }
    }
    if (!done) encode(enc, input, out);
    // Results are cached even when empty, so a piece that gives no ids is not encoded again.
    it = cache.emplace(key, std::move(out)).first;
  }
  ids.insert(ids.end(), it->second.begin(), it->second.end());
}

// Invalid text is rebuilt from the code points that next_codepoint yields. The returned view then
// points into storage, which must outlive it.
inline std::string_view valid_utf8(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage.clear();
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) append_utf8(cp, storage);
  return storage;
}

// An empty matcher gives the whole text as one plain segment, or no segment for empty text.
inline void split_added(const AddedTokenMatcher& matcher, std::string_view text,
                        std::vector<AddedTokenMatcher::Segment>& out) {
  out.clear();
  if (matcher.empty()) {
    if (!text.empty()) out.push_back({text});
    return;
  }
  matcher.split(text, out);
}

// The ids of `text` appended to `ids`, as the earlier encoder gave them.
inline void encode_text_append(const TokenizerEncoder& enc, std::string_view text, Cache& cache,
                               std::vector<uint32_t>& ids) {
  // Without a custom pipeline, added tokens and normalizer steps are not applied.
  if (!enc.custom_pipeline) {
    const std::vector<std::string> pieces = enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel
                                                ? pretokenize(text)
                                                : split_whitespace_words(text);
    for (const std::string& piece : pieces) append_piece_ids(enc, piece, cache, ids);
    return;
  }
  std::string storage;
  const std::string_view valid = valid_utf8(text, storage);
  std::vector<AddedTokenMatcher::Segment> raw;
  std::vector<AddedTokenMatcher::Segment> normalized_segments;
  std::vector<TextPiece> pieces;
  split_added(enc.raw_added_tokens, valid, raw);
  for (const AddedTokenMatcher::Segment& segment : raw) {
    if (segment.is_token) {
      ids.push_back(segment.id);
      continue;
    }
    std::string normalized(segment.text);
    size_t origin = 0;
    // Segments are views into valid, so a shared data pointer marks the segment at the very start
    // of the text. Only that segment sets origin to the byte length of its first code point.
    if (segment.text.data() == valid.data()) {
      size_t pos = 0;
      uint32_t cp = 0;
      next_codepoint(normalized, pos, cp);
      origin = pos;
    }
    apply_normalizer_steps(enc.normalizer_steps, normalized, origin);
    split_added(enc.normalized_added_tokens, normalized, normalized_segments);
    for (const AddedTokenMatcher::Segment& part : normalized_segments) {
      if (part.is_token) {
        ids.push_back(part.id);
        continue;
      }
      pieces.clear();
      const bool first = part.text.data() == normalized.data();
      // Only the first normalized part keeps origin, capped at its size; later parts pass 0.
      pieces.push_back({std::string(part.text), first ? std::min(origin, part.text.size()) : 0});
      apply_pre_tokenizer_steps(enc.pre_tokenizer_steps, pieces);
      for (const TextPiece& piece : pieces) append_piece_ids(enc, piece.text, cache, ids);
    }
  }
}

}  // namespace reference
