/*
 * Sizes the trainer target and builds the final vocabulary with specials first and each text kept
 * once.
 */
#include "training/vocab_assembly.h"

#include <string_view>
#include <unordered_set>

#include "base/config.h"

uint64_t calc_pair_target_vocab(const Config& config, uint64_t base, uint64_t special_count) {
  // The guard keeps the subtraction from wrapping. With vocab_size 100, 3 specials and base 40,
  // room is 97 and 97 is returned.
  if (special_count < config.vocab_size) {
    const uint64_t room = config.vocab_size - special_count;
    return room > base ? room : base;
  }
  return base;
}

void append_symbols_to_vocab(const std::vector<std::string>& specials,
                             const std::vector<std::string>& symbols,
                             std::vector<std::string>& vocab) {
  vocab = specials;
  vocab.reserve(specials.size() + symbols.size());
  // Views into `vocab` stay valid: the reservation above means no regrowth.
  std::unordered_set<std::string_view> seen;
  seen.reserve(specials.size() + symbols.size());
  // Specials are entered one by one, so a duplicated special stays twice while blocking any symbol
  // with that text.
  for (const std::string& s : vocab) seen.insert(s);
  for (const std::string& sym : symbols) {
    if (seen.count(sym) != 0) continue;
    vocab.push_back(sym);
    seen.insert(vocab.back());
  }
}
