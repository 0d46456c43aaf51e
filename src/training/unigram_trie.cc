/*
 * Builds a code-point trie over a list of Unigram pieces and uses it to find the segmentation of a
 * word with the highest total log_prob. Trie edges live in one open-addressing table keyed by
 * parent node and code point and probed linearly from a mixed hash. Nodes are only indexes into
 * node_piece, which records the piece position ending at each node. viterbi_segment must get the
 * same piece list the trie was built from, since node_piece and shortest_by_first hold positions
 * into it.
 */
#include "training/unigram_trie.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A real key has a parent below 2^31, so its top bit is clear and it never equals this marker.
constexpr uint64_t kNoEdge = ~uint64_t{0};

uint64_t edge_key(int32_t parent, uint32_t cp) {
  // The parent goes in the high 32 bits and the code point in the low 32: parent 3 with code point
  // 0x61 gives 0x0000000300000061.
  return (static_cast<uint64_t>(static_cast<uint32_t>(parent)) << 32) | cp;
}

// Spreads the high half into the low bits, so keys that differ only by parent still land in
// different slots after masking.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

int32_t find_child(const UnigramPieceTrie& trie, int32_t parent, uint32_t cp) {
  const uint64_t key = edge_key(parent, cp);
  // Linear probing; the loop always ends because the table keeps empty slots, and reaching one
  // means the edge is absent.
  for (uint64_t slot = mix(key) & trie.edge_mask;; slot = (slot + 1) & trie.edge_mask) {
    const uint64_t k = trie.edge_keys[slot];
    if (k == key) return trie.edge_child[slot];
    if (k == kNoEdge) return -1;
  }
}

// Returns the child, creating it when absent. The table is sized up front
// for every possible edge, so it never fills.
int32_t add_child(UnigramPieceTrie& trie, int32_t parent, uint32_t cp) {
  const uint64_t key = edge_key(parent, cp);
  for (uint64_t slot = mix(key) & trie.edge_mask;; slot = (slot + 1) & trie.edge_mask) {
    const uint64_t k = trie.edge_keys[slot];
    if (k == key) return trie.edge_child[slot];
    if (k == kNoEdge) {
      // The new node takes the next index, and node_piece grows with it so every node has an
      // entry.
      const int32_t child = static_cast<int32_t>(trie.node_piece.size());
      trie.node_piece.push_back(-1);
      trie.edge_keys[slot] = key;
      trie.edge_child[slot] = child;
      return child;
    }
  }
}

}  // namespace

UnigramPieceTrie build_unigram_piece_trie(const std::vector<UnigramPiece>& pieces) {
  UnigramPieceTrie trie;
  uint64_t total_chars = 0;
  for (const UnigramPiece& p : pieces) total_chars += p.chars.size();
  // Capacity is a power of two, so edge_mask works as a modulus, and it is at least 2 *
  // total_chars + 2; at most total_chars edges exist, so the table stays at most about half full.
  // For 10 code points, 22 is needed and 32 is chosen.
  uint64_t capacity = 16;
  while (capacity < 2 * total_chars + 2) capacity <<= 1;
  trie.edge_keys.assign(capacity, kNoEdge);
  trie.edge_child.assign(capacity, -1);
  trie.edge_mask = capacity - 1;
  trie.node_piece.reserve(total_chars + 1);
  // Node 0 is the root and ends no piece.
  trie.node_piece.push_back(-1);
  trie.shortest_by_first.reserve(pieces.size() / 2 + 16);
  for (size_t p = 0; p < pieces.size(); ++p) {
    const std::vector<uint32_t>& chars = pieces[p].chars;
    // An empty piece is skipped; otherwise it would mark the root.
    if (chars.empty()) continue;
    int32_t node = 0;
    for (uint32_t cp : chars) node = add_child(trie, node, cp);
    // When two pieces share a text, the later position overwrites the earlier one at this node.
    trie.node_piece[node] = static_cast<int32_t>(p);
    auto [it, fresh] = trie.shortest_by_first.try_emplace(chars[0], static_cast<int32_t>(p));
    // Only a strictly shorter piece replaces the entry, so on a tie the earliest position stays.
    if (!fresh && chars.size() < pieces[it->second].chars.size()) it->second = static_cast<int32_t>(p);
  }
  return trie;
}

void viterbi_segment(const std::vector<uint32_t>& chars, const std::vector<UnigramPiece>& pieces,
                     const UnigramPieceTrie& trie, ViterbiScratch& scratch,
                     std::vector<int32_t>& out) {
  out.clear();
  const size_t n = chars.size();
  if (n == 0) return;
  // best[i] is the top score for the first i code points, and start[i] and piece[i] record the
  // last piece of that path.
  scratch.best.assign(n + 1, -std::numeric_limits<double>::infinity());
  scratch.start.assign(n + 1, -1);
  scratch.piece.assign(n + 1, -1);
  scratch.best[0] = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double base = scratch.best[i];
    // Positions that no path reaches are skipped.
    if (!std::isfinite(base)) continue;
    int32_t node = 0;
    for (size_t k = i; k < n; ++k) {
      node = find_child(trie, node, chars[k]);
      // No piece continues past this code point.
      if (node < 0) break;
      const int32_t p = trie.node_piece[node];
      if (p < 0) continue;
      const double x = base + pieces[p].log_prob;
      // Strictly greater only, so a later start with an equal score never displaces an earlier
      // one.
      if (x > scratch.best[k + 1]) {
        scratch.best[k + 1] = x;
        scratch.start[k + 1] = static_cast<int32_t>(i);
        scratch.piece[k + 1] = p;
      }
    }
  }
  if (std::isfinite(scratch.best[n])) {
    // Walks back from the end; a start of 0 sets pos to 0, which ends the loop.
    for (size_t pos = n; pos >= 1;) {
      const int32_t p = scratch.piece[pos];
      const int32_t s = scratch.start[pos];
      if (p < 0 || s < 0) break;
      out.push_back(p);
      pos = static_cast<size_t>(s);
    }
    std::reverse(out.begin(), out.end());
    return;
  }
  // This fallback skips code points that begin no piece, so `out` need not spell the whole word.
  for (uint32_t cp : chars) {
    auto it = trie.shortest_by_first.find(cp);
    if (it != trie.shortest_by_first.end()) out.push_back(it->second);
  }
}
