#include "training/unigram_seed.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/config.h"
#include "tokenizer/utf8.h"
#include "training/unigram_substrings.h"
#include "training/vocab_assembly.h"

namespace {

constexpr double kMinFreq = 1e-12;
constexpr double kSeedFreqBoost = 1e-6;

std::vector<uint32_t> decode_codepoints(std::string_view text) {
  std::vector<uint32_t> cps;
  cps.reserve(text.size());
  size_t pos = 0;
  uint32_t cp = 0;
  while (next_codepoint(text, pos, cp)) cps.push_back(cp);
  return cps;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return UINT64_MAX;
  return out;
}

// Adds every substring of 2 to `max_len` code points of one word, weighted
// by `count`. `canon` is the word re-encoded and `offsets[i]` the byte
// offset of code point i in it, with one extra entry for the end. The
// substrings of one start are hashed incrementally as they grow.
void count_substrings(const std::string& canon, const std::vector<size_t>& offsets,
                      uint64_t max_len, uint64_t count, SubstringTable& table) {
  const size_t n = offsets.size() - 1;
  if (n < 2 || max_len < 2) return;
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(max_len, n));
  const std::string_view text(canon);
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = kSubstringHashSeed;
    for (size_t len = 1; len <= limit && i + len <= n; ++len) {
      for (size_t b = offsets[i + len - 1]; b < offsets[i + len]; ++b) {
        h = substring_hash_step(h, static_cast<unsigned char>(canon[b]));
      }
      if (len < 2) continue;
      add_substring(table, text.substr(offsets[i], offsets[i + len] - offsets[i]), h, count);
    }
  }
}

}  // namespace

void normalize_piece_log_probs(std::vector<UnigramPiece>& pieces) {
  if (pieces.empty()) return;
  double sum = 0.0;
  for (UnigramPiece& p : pieces) {
    if (!(p.freq > 0.0)) p.freq = kMinFreq;
    sum += p.freq;
  }
  if (!(sum > 0.0)) sum = static_cast<double>(pieces.size());
  const double floor_log = std::log(kMinFreq);
  for (UnigramPiece& p : pieces) {
    const double r = p.freq / sum;
    const double lp = r > 0.0 ? std::log(r) : floor_log;
    p.log_prob = std::isfinite(lp) ? lp : floor_log;
  }
}

bool unigram_piece_before(const UnigramPiece& a, const UnigramPiece& b) {
  if (a.required != b.required) return a.required;
  if (a.freq != b.freq) return a.freq > b.freq;
  return a.piece < b.piece;
}

bool build_unigram_seed(const Config& config, const WordCounts& counts, uint64_t special_count,
                        UnigramSeed& seed, std::string& err) {
  // Words are taken in byte order of their texts so that nothing downstream
  // depends on the hash map's walk.
  std::vector<const WordCounts::value_type*> counted;
  counted.reserve(counts.size());
  for (const auto& entry : counts) {
    if (entry.second >= config.min_freq && !entry.first.empty()) counted.push_back(&entry);
  }
  std::sort(counted.begin(), counted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  std::unordered_map<uint32_t, uint64_t> char_counts;
  seed.words.clear();
  seed.words.reserve(counted.size());
  uint64_t occurrences = 0;  // substring occurrences: a bound on the distinct ones
  const uint64_t max_len = config.max_token_length;
  for (const auto* entry : counted) {
    UnigramWord word;
    word.chars = decode_codepoints(entry->first);
    word.count = entry->second;
    for (uint32_t cp : word.chars) char_counts[cp] += word.count;
    const uint64_t n = word.chars.size();
    if (max_len >= 2 && n >= 2) {
      const uint64_t l = std::min(max_len, n);
      occurrences += (l - 1) * (n + 1) - (l * (l + 1) / 2 - 1);  // lengths 2..l
    }
    seed.words.push_back(std::move(word));
  }

  SubstringTable substrings;
  init_substring_table(substrings, std::min(occurrences, 8 * seed.words.size()) + 1024);
  std::string canon;
  std::vector<size_t> offsets;
  for (const UnigramWord& word : seed.words) {
    canon.clear();
    offsets.clear();
    for (uint32_t cp : word.chars) {
      offsets.push_back(canon.size());
      append_utf8(cp, canon);
    }
    offsets.push_back(canon.size());
    count_substrings(canon, offsets, max_len, word.count, substrings);
  }
  if (seed.words.empty()) {
    err = "no words survived min_freq for unigram";
    return false;
  }

  const uint64_t required = char_counts.size();
  seed.required_count = required;
  seed.target_size = calc_pair_target_vocab(config, required, special_count);
  // Saturating, so an absurd vocab_size cannot wrap round to a tiny seed.
  const uint64_t seed_size =
      std::max(saturating_mul(seed.target_size, config.unigram_seed_multiplier), required + 32);

  // Required pieces in byte order of their texts (the walk of the character
  // table would otherwise decide it).
  std::vector<UnigramPiece> req;
  req.reserve(required);
  for (const auto& [cp, count] : char_counts) {
    UnigramPiece p;
    append_utf8(cp, p.piece);
    p.chars = {cp};
    p.freq = static_cast<double>(count) + kSeedFreqBoost;
    p.required = true;
    req.push_back(std::move(p));
  }
  std::sort(req.begin(), req.end(),
            [](const UnigramPiece& a, const UnigramPiece& b) { return a.piece < b.piece; });

  // Single characters are all required already, so only the longer
  // substrings compete for the free seed slots, and only the best of them
  // are ordered, in place in the table: count descending, then text
  // ascending by unsigned bytes (string_view compares as unsigned char, a
  // proper prefix first). Texts are unique, so the order is total.
  compact_substring_table(substrings);
  std::vector<UnigramCandidate>& cands = substrings.slots;
  const uint64_t free_slots = seed_size - required;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(free_slots, cands.size()));
  std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(take), cands.end(),
                    [&](const UnigramCandidate& a, const UnigramCandidate& b) {
                      if (a.count != b.count) return a.count > b.count;
                      return substring_key(substrings, a) < substring_key(substrings, b);
                    });

  seed.pieces = std::move(req);
  seed.pieces.reserve(seed.pieces.size() + take);
  for (size_t i = 0; i < take; ++i) {
    UnigramPiece p;
    p.piece = std::string(substring_key(substrings, cands[i]));
    p.chars = decode_codepoints(p.piece);
    p.freq = static_cast<double>(cands[i].count) + kSeedFreqBoost;
    seed.pieces.push_back(std::move(p));
  }
  if (seed.pieces.empty()) {
    err = "failed to build unigram seed vocabulary";
    return false;
  }
  normalize_piece_log_probs(seed.pieces);
  return true;
}
