/*
 * Builds a starting alphabet of symbols and a code point to id map, hands both to the shared merge
 * engine, and packs its output into the trainer artifacts. The byte-level path uses the 256 byte
 * characters in byte order; the character-level path collects every code point of the table's
 * words in first-appearance order over the words sorted by bytes. Both meet in
 * train_from_alphabet, which checks the target, builds the words, may empty the caller's table,
 * runs train_bpe and fills vocabulary, merges and scores. The four public entry points differ only
 * in whether the table is released.
 */
#include "training/bpe_trainers.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/config.h"
#include "tokenizer/byte_level.h"
#include "tokenizer/special_tokens.h"
#include "tokenizer/utf8.h"
#include "training/bpe_engine.h"
#include "training/trainer_settings.h"
#include "training/vocab_assembly.h"

namespace {

// Word indices are uint32 (symbol ids int32: kMostBpeSymbols).
constexpr uint64_t kMaxWords = UINT32_MAX;
// Reservations stop here; a larger vocabulary still trains, growing as it goes.
constexpr uint64_t kMaxReserve = uint64_t{1} << 20;

// Trains from the starting alphabet in `symbols` and fills `out`. With
// `release`, which names `counts` itself, the table is emptied as soon as the
// training words are built from it.
bool train_from_alphabet(const Config& config, const WordCounts& counts,
                         const std::vector<std::string>& specials, const CodepointIds& cp_ids,
                         std::vector<std::string> symbols, TrainArtifacts& out,
                         std::string& err, WordCounts* release) {
  const uint64_t target = calc_pair_target_vocab(config, symbols.size(), specials.size());
  // Checked before any word is built, so an impossible vocabulary costs no pass over the table,
  // and with the same message check_trainer_settings gives.
  if (target > kMostBpeSymbols) {
    err = too_many_symbols_message(config);
    return false;
  }
  std::vector<Word> words = build_words(counts, cp_ids, config.min_freq);
  // Swapping with an empty temporary frees the buckets as well as the entries; it must come after
  // build_words, which reads this same table through `counts`.
  if (release != nullptr) WordCounts().swap(*release);
  // A size of exactly 2^32 - 1 still passes, matching train_bpe's need for fewer than 2^32 words.
  if (words.size() > kMaxWords) {
    err = "word table is too large for 32-bit word indices: " + std::to_string(words.size());
    return false;
  }
  std::vector<std::string> merges;
  // Reserves only when merges are wanted, capped at 2^20 rules; for example, target 50000 over 256
  // symbols reserves 49744.
  if (target > symbols.size()) merges.reserve(std::min(target - symbols.size(), kMaxReserve));
  // The special tokens go in as forbidden texts, so no merged symbol spells one of them.
  train_bpe(words, symbols, merges, target, config.min_pair_freq, config.pair_max_entries,
            specials);
  append_symbols_to_vocab(specials, symbols, out.vocab);
  out.merges = std::move(merges);
  out.has_merges = true;
  // Every entry, special tokens included, gets the same score of -1.0.
  out.scores.assign(out.vocab.size(), -1.0);
  return true;
}

bool train_byte_bpe(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                    std::string& err, WordCounts* release) {
  const std::vector<std::string> specials = make_special_tokens(config);
  const ByteToUnicodeCp cp_table = build_byte_to_unicode_cp();
  const ByteToUnicodeStr str_table = build_byte_to_unicode_str(cp_table);
  CodepointIds cp_ids;
  cp_ids.reserve(256);
  std::vector<std::string> symbols;
  // Room for the alphabet plus the merges the vocabulary size asks for, with that share capped at
  // 2^20.
  symbols.reserve(std::min(config.vocab_size, kMaxReserve) + 256);
  for (int b = 0; b < 256; ++b) {
    symbols.push_back(str_table[b]);
    size_t pos = 0;
    uint32_t cp = 0;
    // The byte's character is decoded from position 0 and its first code point keyed to id b, so
    // symbol b is str_table[b].
    next_codepoint(str_table[b], pos, cp);
    cp_ids[cp] = b;
  }
  return train_from_alphabet(config, counts, specials, cp_ids, std::move(symbols), out, err,
                             release);
}

bool train_bpe_chars(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                     std::string& err, WordCounts* release) {
  const std::vector<std::string> specials = make_special_tokens(config);
  // The alphabet follows first appearance over the words in byte order, so
  // symbol ids (and with them the merges) do not depend on the hash map.
  std::vector<const std::string*> sorted;
  sorted.reserve(counts.size());
  for (const auto& entry : counts) sorted.push_back(&entry.first);
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string* x, const std::string* y) { return *x < *y; });
  CodepointIds cp_ids;
  cp_ids.reserve(4096);
  std::vector<std::string> symbols;
  symbols.reserve(8192);
  for (const std::string* word : sorted) {
    size_t pos = 0;
    uint32_t cp = 0;
    while (next_codepoint(*word, pos, cp)) {
      // A code point already seen keeps its id; the first sighting takes the current symbol count,
      // so sorted words "ab", "ba" give a=0, b=1.
      if (cp_ids.count(cp) != 0) continue;
      cp_ids.emplace(cp, static_cast<int32_t>(symbols.size()));
      std::string text;
      append_utf8(cp, text);
      symbols.push_back(std::move(text));
    }
  }
  return train_from_alphabet(config, counts, specials, cp_ids, std::move(symbols), out, err,
                             release);
}

}  // namespace

bool train_backend_byte_bpe(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                            std::string& err) {
  return train_byte_bpe(config, counts, out, err, nullptr);
}

bool train_backend_byte_bpe_releasing(const Config& config, WordCounts& counts,
                                      TrainArtifacts& out, std::string& err) {
  // `counts` is passed both as the table to read and as the one to release.
  return train_byte_bpe(config, counts, out, err, &counts);
}

bool train_backend_bpe(const Config& config, const WordCounts& counts, TrainArtifacts& out,
                       std::string& err) {
  return train_bpe_chars(config, counts, out, err, nullptr);
}

bool train_backend_bpe_releasing(const Config& config, WordCounts& counts, TrainArtifacts& out,
                                 std::string& err) {
  return train_bpe_chars(config, counts, out, err, &counts);
}
