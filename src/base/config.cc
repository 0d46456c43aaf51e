/*
 * Maps each trainer kind to its canonical name and back; the reverse lookup lowercases the name
 * and compares it against a fixed table of aliases.
 */
#include "base/config.h"

#include <cctype>

std::string trainer_kind_to_string(TrainerKind kind) {
  switch (kind) {
    case TrainerKind::bpe: return "bpe";
    case TrainerKind::wordpiece: return "wordpiece";
    case TrainerKind::unigram: return "unigram";
    default: return "byte_bpe";
  }
}

bool parse_trainer_kind(const std::string& name, TrainerKind& kind) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Alias {
    const char* name;
    TrainerKind kind;
  };
  // Several spellings lead to one kind: "Byte-BPE" lowercases to "byte-bpe" and gives byte_bpe.
  // Every alias is distinct, so at most one entry can match.
  static constexpr Alias kAliases[] = {
      {"byte_bpe", TrainerKind::byte_bpe},   {"byte-bpe", TrainerKind::byte_bpe},
      {"byte", TrainerKind::byte_bpe},       {"bpe", TrainerKind::bpe},
      {"wordpiece", TrainerKind::wordpiece}, {"word_piece", TrainerKind::wordpiece},
      {"wp", TrainerKind::wordpiece},        {"unigram", TrainerKind::unigram},
      {"unigram_lm", TrainerKind::unigram},  {"unigramlm", TrainerKind::unigram},
  };
  for (const Alias& alias : kAliases) {
    if (lower == alias.name) {
      kind = alias.kind;
      return true;
    }
  }
  return false;
}
