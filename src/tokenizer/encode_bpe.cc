#include <algorithm>
#include <functional>

#include "tokenizer/encoder_detail.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace detail {
namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kDead = -2;  // prev[] mark of a node merged into its left neighbour

// Up to this many symbols a piece is merged pass by pass over arrays on the
// stack; longer ones go through the heap, whose cost grows as n log n.
constexpr size_t kShortPiece = 64;

// Symbol ids mapped to vocabulary ids; a symbol that is no token gives the
// unknown id when the model has one, else nothing.
void append_symbol_ids(const TokenizerEncoder& enc, const uint32_t* symbols, size_t count,
                       std::vector<uint32_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t token = enc.bpe_symbol_token[symbols[i]];
    if (token >= 0) {
      out.push_back(static_cast<uint32_t>(token));
    } else if (enc.has_unk) {
      out.push_back(enc.unk_id);
    }
  }
}

// Each pass merges every occurrence of the lowest ranked pair, leftmost
// first, and rewrites the sequence in place. rank[j] and merged[j] belong
// to the pair (sym[j], sym[j + 1]); a pass keeps the ranks of the pairs it
// leaves alone and looks up only the pairs it creates, which wait for the
// next pass. Distinct pairs never share a rank, so the positions holding
// the lowest rank are exactly the occurrences of that pair.
size_t merge_short(const BpePairTable& pairs, uint32_t* sym, size_t n) {
  uint32_t rank[kShortPiece];
  uint32_t merged[kShortPiece];
  uint32_t best = kNoRule;
  for (size_t j = 0; j + 1 < n; ++j) {
    const PairMerge rule = pairs.find(sym[j], sym[j + 1]);
    rank[j] = rule.rank;
    merged[j] = rule.merged;
    best = std::min(best, rule.rank);
  }
  while (best != kNoRule) {
    const uint32_t pass = best;
    best = kNoRule;
    size_t w = 0;
    bool prev_new = false;  // the symbol at w - 1 was made by this pass
    for (size_t j = 0; j < n;) {
      uint32_t symbol;
      bool made;
      if (j + 1 < n && rank[j] == pass) {
        symbol = merged[j];
        made = true;
        j += 2;
      } else {
        symbol = sym[j];
        made = false;
        j += 1;
      }
      if (w > 0) {
        // The pair (out[w - 1], symbol): unchanged neighbours keep their rule.
        PairMerge rule;
        if (made || prev_new) {
          rule = pairs.find(sym[w - 1], symbol);
        } else {
          rule = {rank[j - 2], merged[j - 2]};
        }
        rank[w - 1] = rule.rank;
        merged[w - 1] = rule.merged;
        best = std::min(best, rule.rank);
      }
      sym[w++] = symbol;
      prev_new = made;
    }
    n = w;
  }
  return n;
}

// Each pass of the plain algorithm merges every occurrence of the lowest
// ranked pair, leftmost first. Here the heap holds (rank, left node) for
// every adjacent pair with a rule; all entries of one rank are one pass.
// Pairs that a pass creates are held back until the pass ends, so a lower
// ranked new pair cannot cut into it. Entries are checked when popped, so
// stale ones (a node merged away, a neighbour changed) fall out.
void merge_long(const BpePairTable& pairs, std::vector<uint32_t>& symbols,
                EncodeScratch& scratch) {
  const size_t n = symbols.size();
  std::vector<int32_t>& prev = scratch.prev;
  std::vector<int32_t>& next = scratch.next;
  std::vector<uint64_t>& heap = scratch.heap;
  std::vector<uint64_t>& pending = scratch.pending;
  prev.resize(n);
  next.resize(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<int32_t>(i) - 1;
    next[i] = i + 1 < n ? static_cast<int32_t>(i + 1) : kNone;
  }
  const auto rule_at = [&](int32_t left) -> PairMerge {
    const int32_t right = next[left];
    if (right == kNone) return {kNoRule, 0};
    return pairs.find(symbols[left], symbols[right]);
  };
  const auto add_pair = [&](int32_t left, std::vector<uint64_t>& into) {
    const PairMerge rule = rule_at(left);
    if (rule.rank != kNoRule) {
      into.push_back((static_cast<uint64_t>(rule.rank) << 32) | static_cast<uint32_t>(left));
    }
  };
  heap.clear();
  for (size_t i = 0; i + 1 < n; ++i) add_pair(static_cast<int32_t>(i), heap);
  const std::greater<uint64_t> later;
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    const uint64_t rank = heap.front() >> 32;
    pending.clear();
    while (!heap.empty() && (heap.front() >> 32) == rank) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const auto left = static_cast<int32_t>(heap.back() & 0xFFFFFFFFu);
      heap.pop_back();
      if (prev[left] == kDead) continue;
      const PairMerge rule = rule_at(left);
      if (rule.rank != rank) continue;
      const int32_t right = next[left];
      symbols[left] = rule.merged;
      next[left] = next[right];
      if (next[right] != kNone) prev[next[right]] = left;
      prev[right] = kDead;
      if (prev[left] != kNone) add_pair(prev[left], pending);
      add_pair(left, pending);
    }
    for (const uint64_t entry : pending) {
      heap.push_back(entry);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  // Node 0 always survives: a merge keeps its left node.
  size_t out = 0;
  for (int32_t i = 0; i != kNone; i = next[i]) symbols[out++] = symbols[i];
  symbols.resize(out);
  trim_scratch(prev, next, heap, pending);
}

std::vector<uint32_t>& symbol_scratch(EncodeScratch& scratch) {
  scratch.symbols.clear();
  return scratch.symbols;
}

// Merges the symbols in `scratch` and appends their ids.
void merge_and_append(const TokenizerEncoder& enc, EncodeScratch& scratch,
                      std::vector<uint32_t>& out) {
  std::vector<uint32_t>& symbols = scratch.symbols;
  apply_bpe_merges(enc.bpe_pairs, symbols, scratch);
  append_symbol_ids(enc, symbols.data(), symbols.size(), out);
  trim_scratch(symbols);
}

// The bytes of `raw` as symbols, written to `symbols`; returns their count.
// Bytes the vocabulary lacks are left out when the model drops them.
size_t raw_byte_symbols(const TokenizerEncoder& enc, std::string_view raw, uint32_t* symbols) {
  if (!enc.bpe_drops_missing_bytes) {
    for (size_t i = 0; i < raw.size(); ++i) symbols[i] = static_cast<unsigned char>(raw[i]);
    return raw.size();
  }
  size_t n = 0;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (enc.bpe_symbol_token[byte] >= 0) symbols[n++] = byte;
  }
  return n;
}

}  // namespace

void apply_bpe_merges(const BpePairTable& pairs, std::vector<uint32_t>& symbols,
                      EncodeScratch& scratch) {
  if (symbols.size() < 2 || pairs.empty()) return;
  if (symbols.size() <= kShortPiece) {
    symbols.resize(merge_short(pairs, symbols.data(), symbols.size()));
  } else {
    merge_long(pairs, symbols, scratch);
  }
}

void bpe_encode_mapped(const TokenizerEncoder& enc, std::string_view piece,
                       EncodeScratch& scratch, std::vector<uint32_t>& out) {
  std::vector<uint32_t>& symbols = symbol_scratch(scratch);
  size_t pos = 0;
  uint32_t cp = 0;
  for (size_t start = 0; next_codepoint(piece, pos, cp); start = pos) {
    const auto it = enc.bpe_step_symbol.find(pack_step_bytes(piece.substr(start, pos - start)));
    if (it != enc.bpe_step_symbol.end()) {
      if (!enc.bpe_drops_missing_bytes || enc.bpe_symbol_token[it->second] >= 0) symbols.push_back(it->second);
    } else if (enc.bpe_unk_symbol >= 0) {
      // One unknown token per unknown character; the rest of the word still counts.
      symbols.push_back(static_cast<uint32_t>(enc.bpe_unk_symbol));
    }
  }
  merge_and_append(enc, scratch, out);
}

void bpe_encode_raw_bytes(const TokenizerEncoder& enc, std::string_view raw,
                          EncodeScratch& scratch, std::vector<uint32_t>& out) {
  if (enc.bpe_symbol_token.size() < 256) return;  // no byte-level model loaded
  if (raw.size() <= kShortPiece) {
    uint32_t symbols[kShortPiece];
    const size_t count = raw_byte_symbols(enc, raw, symbols);
    const size_t n = count < 2 || enc.bpe_pairs.empty() ? count : merge_short(enc.bpe_pairs, symbols, count);
    append_symbol_ids(enc, symbols, n, out);
    return;
  }
  std::vector<uint32_t>& symbols = symbol_scratch(scratch);
  symbols.resize(raw.size());
  symbols.resize(raw_byte_symbols(enc, raw, symbols.data()));
  merge_and_append(enc, scratch, out);
}

}  // namespace detail
}  // namespace vornix::tokenize
