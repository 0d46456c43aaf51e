#include "training/wordpiece_trainer.h"

#include <algorithm>
#include <cstdio>

#include "base/config.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/utf8.h"
#include "training/bpe_engine.h"
#include "training/vocab_assembly.h"

namespace {

using SymbolIndex = std::unordered_map<std::string, int32_t>;

int32_t left_of(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32)); }
int32_t right_of(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

// Counts of one adjacent pair, kept up to date merge by merge instead of
// being recounted over every word.
struct PairStat {
  uint64_t count = 0;  // occurrences weighted by word count
  uint64_t occ = 0;    // plain occurrences: a pair of count-0 words still exists
  uint32_t version = 0;  // bumped whenever the score may have changed
  bool in_left_list = false;   // listed under its left symbol
  bool in_right_list = false;  // listed under its right symbol (unused when both are equal)
  uint64_t stamp = 0;          // the merge that last touched it
  uint64_t count_before = 0;   // count and occ when that merge first touched it
  uint64_t occ_before = 0;
  uint64_t rescore_stamp = 0;
  std::vector<uint32_t> words;  // words that held it once; some may have lost it
};

struct HeapItem {
  double score;
  uint64_t count;
  uint64_t key;
  uint32_t version;
};

// Max-heap order: higher score, then higher pair count, then the smaller
// left text, then the smaller right text (unsigned bytes). Symbol texts are
// unique, so no two pairs tie.
struct HeapLess {
  const std::vector<std::string>* symbols;
  bool operator()(const HeapItem& a, const HeapItem& b) const {
    if (a.score != b.score) return a.score < b.score;
    if (a.count != b.count) return a.count < b.count;
    const int c = (*symbols)[left_of(a.key)].compare((*symbols)[left_of(b.key)]);
    if (c != 0) return c > 0;
    return (*symbols)[right_of(a.key)].compare((*symbols)[right_of(b.key)]) > 0;
  }
};

struct MergeState {
  std::vector<Word> words;
  std::vector<std::string> symbols;
  SymbolIndex index;
  std::vector<uint64_t> sym_count;
  std::vector<uint64_t> sym_stamp;
  std::vector<uint64_t> sym_before;
  std::vector<std::vector<uint64_t>> sym_pairs;  // live pairs each symbol is part of
  std::unordered_map<uint64_t, PairStat> pairs;
  std::vector<HeapItem> heap;
  uint64_t min_pair_freq = 0;
  uint64_t stamp = 0;  // 0 while counting the starting words
  std::vector<uint64_t> touched_pairs;
  std::vector<int32_t> touched_syms;
};

void grow_symbol_tables(MergeState& st) {
  const size_t n = st.symbols.size();
  st.sym_count.resize(n, 0);
  st.sym_stamp.resize(n, 0);
  st.sym_before.resize(n, 0);
  st.sym_pairs.resize(n);
}

// Adds (sign > 0) or removes the counts of word `w` with ids `ids`. While a
// merge runs, the first touch of a symbol or pair records its old counts.
void apply_word(MergeState& st, const std::vector<int32_t>& ids, uint64_t count, uint32_t w,
                int sign) {
  for (int32_t id : ids) {
    if (st.stamp != 0 && st.sym_stamp[id] != st.stamp) {
      st.sym_stamp[id] = st.stamp;
      st.sym_before[id] = st.sym_count[id];
      st.touched_syms.push_back(id);
    }
    st.sym_count[id] = sign > 0 ? st.sym_count[id] + count : st.sym_count[id] - count;
  }
  for (size_t i = 1; i < ids.size(); ++i) {
    const uint64_t key = pair_key(ids[i - 1], ids[i]);
    PairStat& ps = st.pairs[key];
    if (st.stamp != 0 && ps.stamp != st.stamp) {
      ps.stamp = st.stamp;
      ps.count_before = ps.count;
      ps.occ_before = ps.occ;
      st.touched_pairs.push_back(key);
    }
    if (sign > 0) {
      ps.count += count;
      ps.occ += 1;
      if (ps.words.empty() || ps.words.back() != w) ps.words.push_back(w);
    } else {
      ps.count -= count;
      ps.occ -= 1;
    }
  }
}

void list_pair(MergeState& st, uint64_t key, PairStat& ps) {
  const int32_t l = left_of(key);
  const int32_t r = right_of(key);
  if (!ps.in_left_list) {
    st.sym_pairs[l].push_back(key);
    ps.in_left_list = true;
  }
  if (l != r && !ps.in_right_list) {
    st.sym_pairs[r].push_back(key);
    ps.in_right_list = true;
  }
}

bool eligible(const MergeState& st, uint64_t key, const PairStat& ps) {
  return ps.occ > 0 && ps.count >= st.min_pair_freq && st.sym_count[left_of(key)] > 0 &&
         st.sym_count[right_of(key)] > 0;
}

double pair_score(const MergeState& st, uint64_t key, const PairStat& ps) {
  return static_cast<double>(ps.count) / (static_cast<double>(st.sym_count[left_of(key)]) *
                                          static_cast<double>(st.sym_count[right_of(key)]));
}

void push_item(MergeState& st, uint64_t key, const PairStat& ps) {
  st.heap.push_back({pair_score(st, key, ps), ps.count, key, ps.version});
  std::push_heap(st.heap.begin(), st.heap.end(), HeapLess{&st.symbols});
}

// Every item still in the heap is checked against its pair's version, so a
// full rebuild from the live pairs drops the stale ones without changing
// what is served next.
void rebuild_heap(MergeState& st) {
  st.heap.clear();
  for (const auto& [key, ps] : st.pairs) {
    if (eligible(st, key, ps)) st.heap.push_back({pair_score(st, key, ps), ps.count, key, ps.version});
  }
  std::make_heap(st.heap.begin(), st.heap.end(), HeapLess{&st.symbols});
}

// After a merge: every pair whose count changed, or one of whose symbols'
// counts changed, gets a new version and, when still a candidate, a fresh
// heap item. Only those pairs' scores can have moved.
void rescore_after_merge(MergeState& st) {
  std::vector<uint64_t> rescore;
  auto mark = [&](uint64_t key, PairStat& ps) {
    if (ps.rescore_stamp == st.stamp) return;
    ps.rescore_stamp = st.stamp;
    rescore.push_back(key);
  };
  for (uint64_t key : st.touched_pairs) {
    PairStat& ps = st.pairs[key];
    if (ps.occ > 0) list_pair(st, key, ps);
    if (ps.count != ps.count_before || ps.occ != ps.occ_before) mark(key, ps);
  }
  for (int32_t s : st.touched_syms) {
    if (st.sym_count[s] == st.sym_before[s]) continue;
    std::vector<uint64_t>& list = st.sym_pairs[s];
    size_t kept = 0;
    for (uint64_t key : list) {
      PairStat& ps = st.pairs[key];
      if (ps.occ == 0) {  // dead: drop it from this symbol's list
        (left_of(key) == s ? ps.in_left_list : ps.in_right_list) = false;
        continue;
      }
      list[kept++] = key;
      mark(key, ps);
    }
    list.resize(kept);
  }
  for (uint64_t key : rescore) {
    PairStat& ps = st.pairs[key];
    ++ps.version;
    if (eligible(st, key, ps)) push_item(st, key, ps);
  }
  st.touched_pairs.clear();
  st.touched_syms.clear();
  if (st.heap.size() > 3 * st.pairs.size() + (uint64_t{1} << 20)) rebuild_heap(st);
}

// Replaces every non-overlapping (a, b), left to right, by n. Returns false
// and leaves `out` unspecified when the word does not hold the pair.
bool rewrite_word(const std::vector<int32_t>& ids, int32_t a, int32_t b, int32_t n,
                  std::vector<int32_t>& out) {
  out.clear();
  bool changed = false;
  for (size_t i = 0; i < ids.size();) {
    if (i + 1 < ids.size() && ids[i] == a && ids[i + 1] == b) {
      out.push_back(n);
      i += 2;
      changed = true;
    } else {
      out.push_back(ids[i]);
      ++i;
    }
  }
  return changed;
}

// Pops stale items until the best live candidate is on top. False when none
// is left.
bool pop_best(MergeState& st, uint64_t& key) {
  const HeapLess less{&st.symbols};
  while (!st.heap.empty()) {
    std::pop_heap(st.heap.begin(), st.heap.end(), less);
    const HeapItem item = st.heap.back();
    st.heap.pop_back();
    auto it = st.pairs.find(item.key);
    if (it != st.pairs.end() && it->second.version == item.version) {
      key = item.key;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t ensure_symbol(const std::string& text, SymbolIndex& index,
                      std::vector<std::string>& symbols) {
  auto it = index.find(text);
  if (it != index.end()) return it->second;
  const int32_t id = static_cast<int32_t>(symbols.size());
  symbols.push_back(text);
  index.emplace(text, id);
  return id;
}

bool train_backend_wordpiece(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                             std::string& /*err*/) {
  const std::vector<std::string> specials = make_special_tokens(config);
  const std::string& prefix = config.wordpiece_continuing_prefix;
  MergeState st;
  st.min_pair_freq = config.min_pair_freq;
  st.index.reserve(8192);
  st.symbols.reserve(8192);

  // Words in byte order of their texts, so the starting pieces' order (first
  // appearance) does not depend on the hash map's walk.
  std::vector<const WordCounts::value_type*> counted;
  counted.reserve(counts.size());
  for (const auto& entry : counts) {
    if (entry.second >= config.min_freq) counted.push_back(&entry);
  }
  std::sort(counted.begin(), counted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  st.words.reserve(counted.size());
  for (const auto* entry : counted) {
    const std::vector<std::string> chars = split_codepoints(entry->first);
    if (chars.empty()) continue;
    Word word;
    word.count = entry->second;
    word.ids.reserve(chars.size());
    word.ids.push_back(ensure_symbol(chars[0], st.index, st.symbols));
    for (size_t i = 1; i < chars.size(); ++i) {
      word.ids.push_back(ensure_symbol(prefix + chars[i], st.index, st.symbols));
    }
    st.words.push_back(std::move(word));
  }

  const uint64_t target = calc_pair_target_vocab(config, st.symbols.size(), specials.size());
  if (st.symbols.size() < target) {
    grow_symbol_tables(st);
    st.pairs.reserve(2 * st.words.size() + 1024);
    for (size_t w = 0; w < st.words.size(); ++w) {
      apply_word(st, st.words[w].ids, st.words[w].count, static_cast<uint32_t>(w), +1);
    }
    for (auto& [key, ps] : st.pairs) list_pair(st, key, ps);
    rebuild_heap(st);

    uint64_t merges = 0;
    std::vector<int32_t> rewritten;
    uint64_t key = 0;
    while (st.symbols.size() < target && pop_best(st, key)) {
      const int32_t a = left_of(key);
      const int32_t b = right_of(key);
      std::string right = st.symbols[b];
      if (!prefix.empty() && starts_with(right, prefix)) right.erase(0, prefix.size());
      const int32_t n = ensure_symbol(st.symbols[a] + right, st.index, st.symbols);
      grow_symbol_tables(st);

      ++st.stamp;
      // Each word is rewritten once per merge, as a single left-to-right
      // scan would; words that regain the pair are listed afresh.
      std::vector<uint32_t> users = std::move(st.pairs[key].words);
      st.pairs[key].words.clear();
      std::sort(users.begin(), users.end());
      users.erase(std::unique(users.begin(), users.end()), users.end());
      bool changed = false;
      for (uint32_t w : users) {
        Word& word = st.words[w];
        if (!rewrite_word(word.ids, a, b, n, rewritten)) continue;
        apply_word(st, word.ids, word.count, w, -1);
        word.ids.swap(rewritten);
        apply_word(st, word.ids, word.count, w, +1);
        changed = true;
      }
      rescore_after_merge(st);
      if (!changed) break;
      ++merges;
      if (merges % 1000 == 0) {
        std::fprintf(stderr, "WordPiece merges: %llu vocab=%llu/%llu\n",
                     static_cast<unsigned long long>(merges),
                     static_cast<unsigned long long>(st.symbols.size()),
                     static_cast<unsigned long long>(target));
      }
    }
  }

  append_symbols_to_vocab(specials, st.symbols, out.vocab);
  out.merges.clear();
  out.has_merges = false;
  out.scores.assign(out.vocab.size(), -1.0);
  return true;
}
