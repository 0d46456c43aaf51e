#include <algorithm>
#include <functional>

#include "tokenizer/encoder_detail.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace detail {
namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kDead = -2;  // prev[] mark of a node merged into its left neighbour

// Symbol ids mapped to vocabulary ids; a symbol that is no token gives the
// unknown id when the model has one, else nothing.
void append_symbol_ids(const TokenizerEncoder& enc, const std::vector<uint32_t>& symbols,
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

std::vector<uint32_t>& symbol_scratch() {
  thread_local std::vector<uint32_t> symbols;
  symbols.clear();
  return symbols;
}

}  // namespace

// Each pass of the plain algorithm merges every occurrence of the lowest
// ranked pair, leftmost first. Here the heap holds (rank, left node) for
// every adjacent pair with a rule; all entries of one rank are one pass.
// Pairs that a pass creates are held back until the pass ends, so a lower
// ranked new pair cannot cut into it. Entries are checked when popped, so
// stale ones (a node merged away, a neighbour changed) fall out.
void apply_bpe_merges(const std::unordered_map<uint64_t, MergeRule>& merges,
                      std::vector<uint32_t>& symbols) {
  const size_t n = symbols.size();
  if (n < 2 || merges.empty()) return;
  thread_local std::vector<int32_t> prev;
  thread_local std::vector<int32_t> next;
  thread_local std::vector<uint64_t> heap;
  thread_local std::vector<uint64_t> pending;
  prev.resize(n);
  next.resize(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<int32_t>(i) - 1;
    next[i] = i + 1 < n ? static_cast<int32_t>(i + 1) : kNone;
  }
  const auto rule_at = [&](int32_t left) -> const MergeRule* {
    const int32_t right = next[left];
    if (right == kNone) return nullptr;
    const auto it = merges.find(TokenizerEncoder::pair_key(symbols[left], symbols[right]));
    return it == merges.end() ? nullptr : &it->second;
  };
  const auto add_pair = [&](int32_t left, std::vector<uint64_t>& into) {
    if (const MergeRule* rule = rule_at(left)) {
      into.push_back((static_cast<uint64_t>(rule->rank) << 32) | static_cast<uint32_t>(left));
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
      const MergeRule* rule = rule_at(left);
      if (rule == nullptr || rule->rank != rank) continue;
      const int32_t right = next[left];
      symbols[left] = rule->merged;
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

void bpe_encode_mapped(const TokenizerEncoder& enc, std::string_view piece,
                       std::vector<uint32_t>& out) {
  std::vector<uint32_t>& symbols = symbol_scratch();
  size_t pos = 0;
  uint32_t cp = 0;
  for (size_t start = 0; next_codepoint(piece, pos, cp); start = pos) {
    const auto it = enc.bpe_step_symbol.find(pack_step_bytes(piece.substr(start, pos - start)));
    if (it != enc.bpe_step_symbol.end()) {
      symbols.push_back(it->second);
    } else if (enc.bpe_unk_symbol >= 0) {
      // One unknown token per unknown character; the rest of the word still counts.
      symbols.push_back(static_cast<uint32_t>(enc.bpe_unk_symbol));
    }
  }
  apply_bpe_merges(enc.merges, symbols);
  append_symbol_ids(enc, symbols, out);
  trim_scratch(symbols);
}

void bpe_encode_raw_bytes(const TokenizerEncoder& enc, std::string_view raw,
                          std::vector<uint32_t>& out) {
  if (enc.bpe_symbol_token.size() < 256) return;  // no byte-level model loaded
  std::vector<uint32_t>& symbols = symbol_scratch();
  for (const char c : raw) symbols.push_back(static_cast<unsigned char>(c));
  apply_bpe_merges(enc.merges, symbols);
  append_symbol_ids(enc, symbols, out);
  trim_scratch(symbols);
}

}  // namespace detail

const std::vector<uint32_t>& TokenizerEncoder::encode_piece_bpe(std::string_view piece,
                                                                TokenPieceCache& cache) const {
  return detail::cached_piece(*this, cache, "bpe:", piece, &detail::bpe_encode_mapped);
}

}  // namespace vornix::tokenize
