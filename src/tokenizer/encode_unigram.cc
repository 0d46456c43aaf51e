#include <algorithm>

#include "tokenizer/encoder_detail.h"

namespace vornix::tokenize {
namespace detail {
namespace {

constexpr double kUnscored = -1e100;
constexpr double kReached = -5e99;  // scores above this belong to a reached position
constexpr int32_t kUnkNode = -2;    // best_piece of a code point that no piece covers

// The child of `node` along `byte`, or -1.
int64_t trie_child(const UnigramTrie& trie, uint32_t node, uint8_t byte) {
  const UnigramTrie::Node& n = trie.nodes[node];
  const auto begin = trie.edge_bytes.begin() + n.edge_begin;
  const auto end = trie.edge_bytes.begin() + n.edge_end;
  const auto it = std::lower_bound(begin, end, byte);
  if (it == end || *it != byte) return -1;
  return trie.edge_child[static_cast<size_t>(it - trie.edge_bytes.begin())];
}

// The piece whose text is exactly `text`, or -1.
int32_t trie_find(const UnigramTrie& trie, std::string_view text) {
  if (trie.nodes.empty()) return -1;
  uint32_t node = 0;
  for (const char c : text) {
    const int64_t child = trie_child(trie, node, static_cast<uint8_t>(c));
    if (child < 0) return -1;
    node = static_cast<uint32_t>(child);
  }
  return trie.nodes[node].piece;
}

// Viterbi over the code points: the best-scoring segmentation into pieces,
// the first candidate to reach a position keeping it on equal totals. With
// an unknown token, a position where no one-code-point piece starts also
// offers the unknown token for that code point (scored below every piece),
// and runs of unknown tokens are fused into one, so uncovered text becomes
// the unknown id while the rest of the word keeps its pieces.
void viterbi(const TokenizerEncoder& enc, std::string_view word, EncodeScratch& scratch,
             std::vector<uint32_t>& out) {
  if (enc.unigram_pieces.empty() || enc.unigram_trie.nodes.empty()) return;
  std::string& norm = scratch.norm;
  std::vector<uint32_t>& bounds = scratch.bounds;
  std::vector<double>& best_score = scratch.best_score;
  std::vector<int32_t>& best_start = scratch.best_start;
  std::vector<int32_t>& best_piece = scratch.best_piece;
  split_codepoint_offsets(word, norm, bounds);
  const size_t n = bounds.size() - 1;
  if (n == 0) return;
  best_score.assign(n + 1, kUnscored);
  best_score[0] = 0.0;
  best_start.assign(n + 1, -1);
  best_piece.assign(n + 1, -1);
  const auto relax = [&](size_t from, size_t to, double score, int32_t piece) {
    const double candidate = best_score[from] + score;
    if (candidate > best_score[to]) {
      best_score[to] = candidate;
      best_start[to] = static_cast<int32_t>(from);
      best_piece[to] = piece;
    }
  };
  const UnigramTrie& trie = enc.unigram_trie;
  for (size_t i = 0; i < n; ++i) {
    if (!(best_score[i] > kReached)) continue;
    bool single = false;
    uint32_t node = 0;
    size_t j = i;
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
    if (enc.has_unk && !single) relax(i, i + 1, enc.unigram_unk_score, kUnkNode);
  }
  if (!(best_score[n] > kReached)) {
    if (enc.has_unk) out.push_back(enc.unk_id);
    return;
  }
  // The end positions of the path's pieces, walked back from the end.
  std::vector<int32_t>& ends = scratch.ends;
  ends.clear();
  for (int32_t at = static_cast<int32_t>(n); at >= 1;) {
    if (best_piece[at] == -1 || best_start[at] < 0) break;
    ends.push_back(at);
    at = best_start[at];
  }
  std::reverse(ends.begin(), ends.end());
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
    size_t last = k;
    while (last + 1 < ends.size() && is_unknown(ends[last + 1])) ++last;
    if (last == k && best_piece[ends[k]] != kUnkNode) {
      out.push_back(enc.unigram_pieces[static_cast<size_t>(best_piece[ends[k]])].id);
      continue;
    }
    // A fused run is looked up as text among the pieces, as the reference
    // library does; it is almost always the unknown token.
    const size_t from = bounds[static_cast<size_t>(best_start[ends[k]])];
    const size_t to = bounds[static_cast<size_t>(ends[last])];
    const int32_t piece = trie_find(trie, std::string_view(norm).substr(from, to - from));
    out.push_back(piece >= 0 ? enc.unigram_pieces[static_cast<size_t>(piece)].id : enc.unk_id);
    k = last;
  }
}

}  // namespace

void unigram_encode(const TokenizerEncoder& enc, std::string_view word,
                    EncodeScratch& scratch, std::vector<uint32_t>& out) {
  viterbi(enc, word, scratch, out);
  trim_scratch(scratch.norm, scratch.bounds, scratch.best_score, scratch.best_start,
               scratch.best_piece, scratch.ends);
}

}  // namespace detail

bool TokenizerEncoder::unigram_match(const std::vector<std::string>& piece_chars,
                                     const std::vector<std::string>& text_chars, size_t pos) {
  if (pos > text_chars.size() || piece_chars.size() > text_chars.size() - pos) return false;
  for (size_t i = 0; i < piece_chars.size(); ++i) {
    if (piece_chars[i] != text_chars[pos + i]) return false;
  }
  return true;
}

}  // namespace vornix::tokenize
