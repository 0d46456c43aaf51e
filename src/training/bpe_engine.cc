#include "training/bpe_engine.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tokenizer/utf8.h"

namespace {

// Code point to symbol id; a flat table when every code point is small (the
// byte-level alphabet ends at U+0143), the caller's hash map otherwise.
class CodepointLookup {
 public:
  explicit CodepointLookup(const CodepointIds& ids) : ids_(ids) {
    uint32_t max_cp = 0;
    for (const auto& [cp, id] : ids) max_cp = std::max(max_cp, cp);
    if (!ids.empty() && max_cp < 0x10000) {
      flat_.assign(size_t{max_cp} + 1, -1);
      for (const auto& [cp, id] : ids) flat_[cp] = id;
    }
  }

  // -1 when the code point has no symbol.
  int32_t find(uint32_t cp) const {
    if (!flat_.empty()) return cp < flat_.size() ? flat_[cp] : -1;
    auto it = ids_.find(cp);
    return it == ids_.end() ? -1 : it->second;
  }

 private:
  const CodepointIds& ids_;
  std::vector<int32_t> flat_;
};

int32_t left_of(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 32)); }
int32_t right_of(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

// Open-addressing map from pair key to the pair's slot in the stats arrays;
// key and slot sit side by side so a lookup costs one cache line. Sized for
// `hint` keys at most 70% full; keys are never removed.
class PairIndex {
 public:
  explicit PairIndex(uint64_t hint) {
    size_t cap = 16;
    while (cap * 7 < hint * 10) cap <<= 1;
    cells_.assign(cap, Cell{});
    mask_ = cap - 1;
  }

  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t find(uint64_t key) const {
    for (size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      const Cell& cell = cells_[at];
      if (cell.slot_plus_one == 0) return kNone;
      if (cell.key == key) return cell.slot_plus_one - 1;
    }
  }

  // Enters a key known to be absent.
  void insert(uint64_t key, uint32_t slot) {
    if ((size_ + 1) * 10 > cells_.size() * 7) grow();
    place(key, slot + 1);
    ++size_;
  }

 private:
  struct Cell {
    uint64_t key = 0;
    uint32_t slot_plus_one = 0;  // 0 = empty
  };

  static size_t hash(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<size_t>(key);
  }

  void place(uint64_t key, uint32_t slot_plus_one) {
    size_t at = hash(key) & mask_;
    while (cells_[at].slot_plus_one != 0) at = (at + 1) & mask_;
    cells_[at] = Cell{key, slot_plus_one};
  }

  void grow() {
    std::vector<Cell> old(cells_.size() * 2);
    old.swap(cells_);
    mask_ = cells_.size() - 1;
    for (const Cell& cell : old) {
      if (cell.slot_plus_one != 0) place(cell.key, cell.slot_plus_one);
    }
  }

  std::vector<Cell> cells_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

// What a merge reads and writes of a pair, kept in one place.
struct PairStat {
  uint64_t count;
  uint32_t stamp;    // the last merge that changed the count
  uint32_t retired;  // merged, or refused, for good
};

struct HeapItem {
  uint64_t count;
  uint32_t pair;  // slot in the pair arrays
};

// The whole state of one train_bpe call.
class MergeEngine {
 public:
  MergeEngine(std::vector<Word>& words, std::vector<std::string>& symbols,
              uint64_t pair_max_entries)
      : words_(words), symbols_(symbols), cap_(pair_max_entries), index_(size_hint()) {
    const uint64_t hint = size_hint();
    keys_.reserve(hint);
    stats_.reserve(hint);
    where_.reserve(hint);
  }

  uint64_t skipped() const { return skipped_; }

  void count_initial_pairs() {
    for (size_t w = 0; w < words_.size(); ++w) {
      const Word& word = words_[w];
      for (size_t i = 1; i < word.ids.size(); ++i) {
        const uint64_t key = pair_key(word.ids[i - 1], word.ids[i]);
        uint32_t slot = index_.find(key);
        if (slot == PairIndex::kNone) {
          if (full()) {
            ++skipped_;
            continue;
          }
          slot = add_pair(key, 0);
        }
        stats_[slot].count += word.count;
        note_word(slot, static_cast<uint32_t>(w));
      }
    }
    heap_.reserve(keys_.size() * 2);
    for (uint32_t slot = 0; slot < keys_.size(); ++slot) {
      heap_.push_back({stats_[slot].count, slot});
    }
    std::make_heap(heap_.begin(), heap_.end(), Before{this});
  }

  void run(std::vector<std::string>& merges, uint64_t target, uint64_t min_pair_freq,
           const std::vector<std::string>& forbidden_texts) {
    if (symbols_.size() >= target) return;
    const uint64_t allowed = target - symbols_.size();
    const std::unordered_set<std::string> forbidden(forbidden_texts.begin(),
                                                    forbidden_texts.end());
    uint64_t done = 0;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), Before{this});
      const HeapItem top = heap_.back();
      heap_.pop_back();
      if (stats_[top.pair].retired || stats_[top.pair].count != top.count) continue;
      if (top.count < min_pair_freq) break;
      const uint64_t key = keys_[top.pair];
      const int32_t a = left_of(key);
      const int32_t b = right_of(key);
      std::string text = symbols_[a] + symbols_[b];
      stats_[top.pair].retired = 1;
      // A merge that spelled a special token would let plain text encode to
      // the special id; such a pair stays split for good.
      if (!forbidden.empty() && forbidden.count(text) != 0) {
        std::vector<uint32_t>().swap(where_[top.pair]);
        continue;
      }

      const int32_t n = static_cast<int32_t>(symbols_.size());
      merges.push_back(symbols_[a] + " " + symbols_[b]);
      symbols_.push_back(std::move(text));
      ++stamp_now_;
      changed_.clear();
      // The merged pair's list is never appended to while walked (every new
      // pair holds n), and it is not needed afterwards.
      const std::vector<uint32_t> users = std::move(where_[top.pair]);
      where_[top.pair] = {};
      // Words are scattered in memory and most visits are a cache miss or
      // two; fetch the word records, then their ids, a few steps ahead.
      const size_t visits = users.size();
      for (size_t k = 0; k < visits; ++k) {
        if (k + 16 < visits) __builtin_prefetch(&words_[users[k + 16]]);
        if (k + 8 < visits) __builtin_prefetch(words_[users[k + 8]].ids.data());
        update_word(users[k], a, b, n);
      }
      stats_[top.pair].count = 0;
      for (uint32_t slot : changed_) {
        if (!stats_[slot].retired) push(slot);
      }
      ++done;
      if (done % 1000 == 0) {
        std::fprintf(stderr, "Merges: %llu/%llu\n", static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(allowed));
      }
      if (done >= allowed) break;
    }
  }

 private:
  // Max-heap order: higher count first; equal counts go to the pair whose
  // left text, then right text, is smaller in byte order, then to the smaller
  // key (two symbols may share a text). The order is total, so the merges do
  // not depend on push order or the hash tables' layout.
  struct Before {
    const MergeEngine* engine;
    bool operator()(const HeapItem& x, const HeapItem& y) const {
      if (x.count != y.count) return x.count < y.count;
      if (x.pair == y.pair) return false;
      const uint64_t kx = engine->keys_[x.pair];
      const uint64_t ky = engine->keys_[y.pair];
      const auto& sym = engine->symbols_;
      const int left = std::string_view(sym[left_of(kx)]).compare(sym[left_of(ky)]);
      if (left != 0) return left > 0;
      const int right = std::string_view(sym[right_of(kx)]).compare(sym[right_of(ky)]);
      if (right != 0) return right > 0;
      return kx > ky;
    }
  };

  uint64_t size_hint() const {
    uint64_t h = 2 * static_cast<uint64_t>(words_.size()) + 1024;
    if (cap_ != 0 && cap_ < h) h = cap_;
    return std::max<uint64_t>(h, 1);
  }

  bool full() const { return cap_ != 0 && keys_.size() >= cap_; }

  uint32_t add_pair(uint64_t key, uint64_t count) {
    const uint32_t slot = static_cast<uint32_t>(keys_.size());
    keys_.push_back(key);
    stats_.push_back(PairStat{count, 0, 0});
    where_.emplace_back();
    index_.insert(key, slot);
    return slot;
  }

  void note_word(uint32_t slot, uint32_t w) {
    std::vector<uint32_t>& list = where_[slot];
    if (list.empty() || list.back() != w) list.push_back(w);
  }

  void push(uint32_t slot) {
    heap_.push_back({stats_[slot].count, slot});
    std::push_heap(heap_.begin(), heap_.end(), Before{this});
  }

  // Collects the pairs changed by the current merge, each once, so that the
  // heap gets one item per changed pair rather than one per occurrence.
  void mark_changed(uint32_t slot) {
    if (stats_[slot].stamp == stamp_now_) return;
    stats_[slot].stamp = stamp_now_;
    changed_.push_back(slot);
  }

  void decrease(uint64_t key, uint64_t c) {
    const uint32_t slot = index_.find(key);
    if (slot == PairIndex::kNone) return;
    uint64_t& count = stats_[slot].count;
    count = count < c ? 0 : count - c;
    mark_changed(slot);
  }

  void increase(uint64_t key, uint64_t c, uint32_t w) {
    uint32_t slot = index_.find(key);
    if (slot == PairIndex::kNone) {
      if (full()) {
        ++skipped_;
        return;
      }
      slot = add_pair(key, 0);
    }
    stats_[slot].count += c;
    note_word(slot, w);
    mark_changed(slot);
  }

  // Replaces every (a, b) in word w, left to right, by n and moves the counts
  // of the neighbouring pairs. Rewritten in place: the output never overtakes
  // the input, so `next` is always read from the old ids.
  void update_word(uint32_t w, int32_t a, int32_t b, int32_t n) {
    std::vector<int32_t>& ids = words_[w].ids;
    const size_t len = ids.size();
    size_t i = 0;
    while (i + 1 < len && !(ids[i] == a && ids[i + 1] == b)) ++i;
    if (i + 1 >= len) return;  // listed, but no longer holds the pair
    const uint64_t c = words_[w].count;
    size_t out = i;
    while (i < len) {
      if (i + 1 < len && ids[i] == a && ids[i + 1] == b) {
        i += 2;
        const int32_t prev = out > 0 ? ids[out - 1] : -1;
        const int32_t next = i < len ? ids[i] : -1;
        if (prev != -1) decrease(pair_key(prev, a), c);
        if (next != -1) decrease(pair_key(b, next), c);
        if (prev != -1) increase(pair_key(prev, n), c, w);
        if (next != -1) increase(pair_key(n, next), c, w);
        ids[out++] = n;
      } else {
        ids[out++] = ids[i++];
      }
    }
    ids.resize(out);
  }

  std::vector<Word>& words_;
  std::vector<std::string>& symbols_;
  const uint64_t cap_;
  PairIndex index_;
  // Per pair slot: its key, its counts and flags, its where-used words.
  std::vector<uint64_t> keys_;
  std::vector<PairStat> stats_;
  std::vector<std::vector<uint32_t>> where_;
  uint32_t stamp_now_ = 0;
  std::vector<uint32_t> changed_;
  std::vector<HeapItem> heap_;
  uint64_t skipped_ = 0;
};

}  // namespace

std::vector<Word> build_words(const WordCounts& counts, const CodepointIds& cp_ids,
                              uint64_t min_freq) {
  const CodepointLookup lookup(cp_ids);
  std::vector<Word> words;
  words.reserve(counts.size());
  std::vector<int32_t> ids;
  for (const auto& [text, count] : counts) {
    if (count < min_freq || text.empty()) continue;
    ids.clear();
    size_t pos = 0;
    uint32_t cp = 0;
    bool ok = true;
    while (ok && next_codepoint(text, pos, cp)) {
      const int32_t id = lookup.find(cp);
      ok = id >= 0;
      ids.push_back(id);
    }
    if (ok) words.push_back(Word{ids, count});
  }
  return words;
}

void train_bpe(std::vector<Word>& words, std::vector<std::string>& symbols,
               std::vector<std::string>& merges, uint64_t target, uint64_t min_pair_freq,
               uint64_t pair_max_entries, const std::vector<std::string>& forbidden_texts) {
  // Under a pair cap the first words counted decide which pairs are kept, so
  // the words get a fixed order: frequent first (their pairs matter most),
  // then by ids. Without a cap the merges do not depend on word order.
  if (pair_max_entries != 0) {
    std::sort(words.begin(), words.end(), [](const Word& x, const Word& y) {
      if (x.count != y.count) return x.count > y.count;
      return x.ids < y.ids;
    });
  }
  MergeEngine engine(words, symbols, pair_max_entries);
  engine.count_initial_pairs();
  if (engine.skipped() > 0) {
    std::fprintf(stderr, "pair cap active: skipped %llu new pair keys while building initial stats\n",
                 static_cast<unsigned long long>(engine.skipped()));
  }
  engine.run(merges, target, min_pair_freq, forbidden_texts);
  if (engine.skipped() > 0) {
    std::fprintf(stderr, "pair cap total skipped new pair keys: %llu\n",
                 static_cast<unsigned long long>(engine.skipped()));
  }
}
