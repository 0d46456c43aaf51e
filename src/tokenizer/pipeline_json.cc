/*
 * Turns the behaviour sections of a parsed tokenizer file into step lists, or into a refusal
 * message written to a string the caller passes in. Small readers each check one member: a member
 * of the wrong kind fails, while an absent member usually keeps the caller's default. Two planner
 * classes and add_decoder walk a section recursively, so nested Sequences flatten into one ordered
 * vector, and each stops at the first item it cannot map. The public entry points reset their
 * output before planning. A decoder refusal is kept in the plan rather than returned, and
 * post-processors are only checked, never planned.
 */
#include "tokenizer/pipeline_json.h"

#include <string_view>

#include "tokenizer/byte_level_files.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {
namespace {

// The expression of "ByteLevel" with "use_regex", as files also give it to
// a "Split" in front of a ByteLevel that does not split.
constexpr std::string_view kByteLevelExpression =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Gives an empty string when "type" is missing or not a string; callers then describe the whole
// section in their messages instead of a type name.
std::string type_of(const JsonValue& section) {
  const JsonValue* type = section.find("type");
  return type != nullptr && type->is_string() ? type->text : std::string();
}

// A member that must be a boolean when present; `value` keeps its default
// when absent or null.
bool read_bool(const JsonValue& section, std::string_view key, bool& value) {
  const JsonValue* member = section.find(key);
  if (member == nullptr || member->is_null()) return true;
  // A member of another kind, such as 0 or "true", fails rather than being coerced, and `value` is
  // left untouched.
  if (member->kind != JsonValue::Kind::Bool) return false;
  value = member->boolean;
  return true;
}

// Unlike read_bool, an absent or null member fails here. An empty string is accepted; callers that
// need text check for it themselves.
bool read_string(const JsonValue& section, std::string_view key, std::string& value) {
  const JsonValue* member = section.find(key);
  if (member == nullptr || !member->is_string()) return false;
  value = member->text;
  return true;
}

bool read_behavior(const JsonValue& section, SplitBehavior& behavior) {
  // An absent "behavior" keeps the step's default, but a null one is not a string and fails, as
  // does any name not listed below.
  const JsonValue* member = section.find("behavior");
  if (member == nullptr) return true;
  if (!member->is_string()) return false;
  const std::string& b = member->text;
  if (b == "Removed") {
    behavior = SplitBehavior::Removed;
  } else if (b == "Isolated") {
    behavior = SplitBehavior::Isolated;
  } else if (b == "MergedWithPrevious") {
    behavior = SplitBehavior::MergedWithPrevious;
  } else if (b == "MergedWithNext") {
    behavior = SplitBehavior::MergedWithNext;
  } else if (b == "Contiguous") {
    behavior = SplitBehavior::Contiguous;
  } else {
    return false;
  }
  return true;
}

// One code point of valid UTF-8, the form a "replacement" or "delimiter" takes.
bool is_one_codepoint(const std::string& text) {
  size_t pos = 0;
  uint32_t cp = 0;
  // "Exactly one" means the first code point must consume every byte: for "ab", pos stops at 1,
  // which is not 2, so the check fails.
  return is_valid_utf8(text) && next_codepoint(text, pos, cp) && pos == text.size();
}

// Metaspace's "prepend_scheme", or the "add_prefix_space" of files of older
// versions; "always" when neither is given.
bool read_prepend_scheme(const JsonValue& section, PrependScheme& scheme) {
  const JsonValue* given = section.find("prepend_scheme");
  // A string "prepend_scheme" wins. A missing or non-string one falls back to add_prefix_space, so
  // {"add_prefix_space": false} gives Never, and a section with neither gives Always.
  if (given != nullptr && given->is_string()) {
    if (given->text == "always") {
      scheme = PrependScheme::Always;
    } else if (given->text == "first") {
      scheme = PrependScheme::First;
    } else if (given->text == "never") {
      scheme = PrependScheme::Never;
    } else {
      return false;
    }
    return true;
  }
  bool add_prefix_space = true;
  if (!read_bool(section, "add_prefix_space", add_prefix_space)) return false;
  scheme = add_prefix_space ? PrependScheme::Always : PrependScheme::Never;
  return true;
}

// Writes into the caller's plan and message by reference. add recurses through Sequences, so
// nested ones append to plan_.steps in reading order.
class PreTokenizerPlanner {
 public:
  PreTokenizerPlanner(PreTokenizerPlan& plan, std::string& unsupported)
      : plan_(plan), unsupported_(unsupported) {}

  bool add(const JsonValue& section) {
    if (!section.is_object()) return refuse(section);
    const std::string type = type_of(section);
    // Checked before the type is looked at, so anything read after a ByteLevel is refused, even a
    // Sequence; this keeps ByteLevel last in the plan.
    if (plan_.byte_level) {
      unsupported_ = "unsupported pre_tokenizer: " + type + " after ByteLevel in a Sequence";
      return false;
    }
    if (type == "Sequence") {
      const JsonValue* inner = section.find("pretokenizers");
      if (inner == nullptr || inner->kind != JsonValue::Kind::Array) return refuse(section);
      for (const JsonValue& item : inner->items) {
        // Stops at the first failing item; steps pushed by earlier items stay in the plan, but the
        // caller gets false.
        if (!add(item)) return false;
      }
      return true;
    }
    PreTokenizerStep step;
    if (type == "WhitespaceSplit") {
      step.kind = PreTokenizerStepKind::WhitespaceWords;
    } else if (type == "Whitespace") {
      step.kind = PreTokenizerStepKind::WordsAndSymbols;
    } else if (type == "BertPreTokenizer") {
      step.kind = PreTokenizerStepKind::BertWords;
    } else if (type == "Punctuation") {
      step.kind = PreTokenizerStepKind::Punctuation;
      if (!read_behavior(section, step.behavior)) return refuse(section);
    } else if (type == "Digits") {
      step.kind = PreTokenizerStepKind::Digits;
      if (!read_bool(section, "individual_digits", step.individual_digits)) return refuse(section);
    } else if (type == "Metaspace") {
      // metaspace sets the step's kind itself; on failure only the generic message is written.
      if (!metaspace(section, step)) return refuse(section);
    } else if (type == "CharDelimiterSplit") {
      step.kind = PreTokenizerStepKind::LiteralSplit;
      step.behavior = SplitBehavior::Removed;
      // The delimiter must be exactly one valid code point and is always dropped from the pieces,
      // whatever the file says.
      if (!read_string(section, "delimiter", step.pattern) || !is_one_codepoint(step.pattern)) {
        return refuse(section);
      }
    } else if (type == "Split") {
      // Split and ByteLevel push their own steps and return directly, skipping the push below.
      return split(section);
    } else if (type == "ByteLevel") {
      return byte_level(section);
    } else {
      unsupported_ = "unsupported pre_tokenizer type: " + (type.empty() ? describe_json(section) : type);
      return false;
    }
    plan_.steps.push_back(std::move(step));
    return true;
  }

 private:
  bool refuse(const JsonValue& section) {
    unsupported_ = "unsupported pre_tokenizer: " + describe_json(section);
    return false;
  }

  bool metaspace(const JsonValue& section, PreTokenizerStep& step) {
    step.kind = PreTokenizerStepKind::Metaspace;
    if (!read_string(section, "replacement", step.replacement) || !is_one_codepoint(step.replacement)) {
      return false;
    }
    if (!read_bool(section, "split", step.split)) return false;
    return read_prepend_scheme(section, step.prepend_scheme);
  }

  bool split(const JsonValue& section) {
    PreTokenizerStep step;
    const JsonValue* pattern = section.find("pattern");
    // "invert" is read into the step before the pattern is known, so a literal split keeps it,
    // while the regex forms below refuse it.
    if (!read_behavior(section, step.behavior) || !read_bool(section, "invert", step.invert) ||
        pattern == nullptr || !pattern->is_object()) {
      return refuse(section);
    }
    const JsonValue* literal = pattern->find("String");
    const JsonValue* regex = pattern->find("Regex");
    // An empty String falls through to the regex check and is then refused, since it would match
    // at every position.
    if (literal != nullptr && literal->is_string() && !literal->text.empty()) {
      step.kind = PreTokenizerStepKind::LiteralSplit;
      step.pattern = literal->text;
      plan_.steps.push_back(std::move(step));
      return true;
    }
    // Two expressions are known, each with the behaviour it is written with.
    if (regex != nullptr && regex->is_string() && step.behavior == SplitBehavior::Isolated &&
        !step.invert) {
      // Texts are compared exactly; an expression differing by a single character is refused
      // instead of being run.
      if (regex->text == byte_level_split_regex()) {
        step.kind = PreTokenizerStepKind::SpaceHeadedWords;
        plan_.steps.push_back(std::move(step));
        return true;
      }
      if (regex->text == kByteLevelExpression) {
        step.kind = PreTokenizerStepKind::ByteLevelWords;
        plan_.steps.push_back(std::move(step));
        return true;
      }
    }
    unsupported_ = "unsupported pre_tokenizer: Split with pattern " + describe_json(*pattern) +
                   (step.invert ? " inverted" : "");
    return false;
  }

  bool byte_level(const JsonValue& section) {
    // These defaults apply when a key is absent or null, mirroring read_bool.
    bool add_prefix_space = false;
    bool use_regex = true;
    if (!read_bool(section, "add_prefix_space", add_prefix_space) ||
        !read_bool(section, "use_regex", use_regex)) {
      return refuse(section);
    }
    const JsonValue* regex_key = section.find("use_regex");
    // Whether "use_regex" is present, not its value, chooses between the two readings; a null
    // counts as absent.
    if (regex_key == nullptr || regex_key->is_null()) {
      // The form of this system's earlier byte-level files: its own split.
      if (add_prefix_space) {
        unsupported_ = "unsupported pre_tokenizer: ByteLevel with add_prefix_space and no use_regex";
        return false;
      }
      plan_.steps.push_back(step_of(PreTokenizerStepKind::SpaceHeadedWords));
      plan_.byte_level_without_use_regex = true;
    } else {
      // PrefixSpace comes before the word split, so the added space starts the first word. For
      // example, add_prefix_space true with use_regex false gives only PrefixSpace.
      if (add_prefix_space) plan_.steps.push_back(step_of(PreTokenizerStepKind::PrefixSpace));
      if (use_regex) plan_.steps.push_back(step_of(PreTokenizerStepKind::ByteLevelWords));
    }
    plan_.byte_level = true;
    return true;
  }

  PreTokenizerPlan& plan_;
  std::string& unsupported_;
};

// Flattens Sequences like the pre-tokenizer planner. Steps that would change nothing (Strip of
// neither side, Replace of a string with itself, an empty Prepend) are accepted but not pushed.
class NormalizerPlanner {
 public:
  NormalizerPlanner(std::vector<NormalizerStep>& steps, std::string& unsupported)
      : steps_(steps), unsupported_(unsupported) {}

  bool add(const JsonValue& section) {
    if (!section.is_object()) return refuse(section);
    const std::string type = type_of(section);
    NormalizerStep step;
    if (type == "Sequence") {
      const JsonValue* inner = section.find("normalizers");
      if (inner == nullptr || inner->kind != JsonValue::Kind::Array) return refuse(section);
      for (const JsonValue& item : inner->items) {
        if (!add(item)) return false;
      }
      return true;
    }
    if (type == "Lowercase") {
      step.kind = NormalizerStepKind::Lowercase;
    } else if (type == "Strip") {
      step.kind = NormalizerStepKind::Strip;
      if (!read_bool(section, "strip_left", step.strip_left) ||
          !read_bool(section, "strip_right", step.strip_right)) {
        return refuse(section);
      }
      if (!step.strip_left && !step.strip_right) return true;
    } else if (type == "Replace") {
      step.kind = NormalizerStepKind::Replace;
      const JsonValue* pattern = section.find("pattern");
      // Only a String pattern is taken; a Regex pattern or a missing one is refused, with the
      // pattern shown in the message. The content may be empty, which deletes the matches.
      const JsonValue* literal = pattern != nullptr ? pattern->find("String") : nullptr;
      if (literal == nullptr || !literal->is_string() || literal->text.empty() ||
          !read_string(section, "content", step.content)) {
        unsupported_ = "unsupported normalizer: Replace with pattern " +
                       (pattern != nullptr ? describe_json(*pattern) : std::string("none"));
        return false;
      }
      step.pattern = literal->text;
      // A replacement by identical text is a no-op and is dropped.
      if (step.pattern == step.content) return true;
    } else if (type == "Prepend") {
      step.kind = NormalizerStepKind::Prepend;
      if (!read_string(section, "prepend", step.content)) return refuse(section);
      if (step.content.empty()) return true;
    } else if (type == "BertNormalizer") {
      step.kind = NormalizerStepKind::BertNormalizer;
      if (!read_bool(section, "clean_text", step.clean_text) ||
          !read_bool(section, "handle_chinese_chars", step.handle_chinese_chars) ||
          !read_bool(section, "lowercase", step.lowercase)) {
        return refuse(section);
      }
      // Accents are stripped when asked, and by default when lowercasing.
      bool strip_accents = step.lowercase;
      // Because the default follows "lowercase", a section with lowercase true and no
      // strip_accents key is refused, while an explicit false lets it load.
      if (!read_bool(section, "strip_accents", strip_accents)) return refuse(section);
      if (strip_accents) {
        unsupported_ = "unsupported normalizer: BertNormalizer with strip_accents";
        return false;
      }
    } else {
      unsupported_ = "unsupported normalizer: " + (type.empty() ? describe_json(section) : type);
      return false;
    }
    steps_.push_back(std::move(step));
    return true;
  }

 private:
  bool refuse(const JsonValue& section) {
    unsupported_ = "unsupported normalizer: " + describe_json(section);
    return false;
  }

  std::vector<NormalizerStep>& steps_;
  std::string& unsupported_;
};

// The decoder steps of a section; false with `refusal` naming what cannot
// be followed. Keys the library writes with defaults (the ByteLevel
// options, Metaspace's "split") change nothing for decoding.
bool add_decoder(const JsonValue& section, std::vector<DecoderStep>& steps, std::string& refusal) {
  // Every failure path goes through this, so `refusal` always carries the prefix; in a Sequence it
  // names the innermost failing item.
  const auto refuse = [&](const std::string& what) {
    refusal = "unsupported decoder: " + what;
    return false;
  };
  if (!section.is_object()) return refuse(describe_json(section));
  const std::string type = type_of(section);
  DecoderStep step;
  if (type == "Sequence") {
    const JsonValue* inner = section.find("decoders");
    if (inner == nullptr || inner->kind != JsonValue::Kind::Array) return refuse(describe_json(section));
    for (const JsonValue& item : inner->items) {
      if (!add_decoder(item, steps, refusal)) return false;
    }
    return true;
  }
  if (type == "ByteLevel") {
    step.kind = DecoderStepKind::ByteLevel;
  } else if (type == "WordPiece") {
    step.kind = DecoderStepKind::WordPiece;
    const JsonValue* prefix = section.find("prefix");
    // An absent or null prefix is allowed, and model_prefix records that case; a prefix of any
    // other non-string kind is refused.
    if (prefix != nullptr && !prefix->is_null() && !read_string(section, "prefix", step.prefix)) {
      return refuse(describe_json(section));
    }
    step.model_prefix = prefix == nullptr || prefix->is_null();
    if (!read_bool(section, "cleanup", step.cleanup)) return refuse(describe_json(section));
  } else if (type == "Metaspace") {
    step.kind = DecoderStepKind::Metaspace;
    // A "replacement" is checked only when the key is present, so a null value fails, while an
    // absent one keeps the step's default.
    if (section.find("replacement") != nullptr &&
        (!read_string(section, "replacement", step.replacement) || !is_one_codepoint(step.replacement))) {
      return refuse(describe_json(section));
    }
    if (!read_prepend_scheme(section, step.prepend_scheme)) return refuse(describe_json(section));
  } else {
    return refuse(type.empty() ? describe_json(section) : type);
  }
  steps.push_back(std::move(step));
  return true;
}

}  // namespace

void plan_decoder(const JsonValue& section, DecoderPlan& plan) {
  // The plan is reset first, so a reused plan keeps nothing from an earlier section; a null
  // section leaves `present` false.
  plan = DecoderPlan();
  if (section.is_null()) return;
  plan.present = true;
  // Clearing drops any steps a Sequence pushed before the failing item, so a refused decoder has
  // `present` set, a refusal and no steps.
  if (!add_decoder(section, plan.steps, plan.refusal)) plan.steps.clear();
}

bool plan_pre_tokenizer(const JsonValue& section, PreTokenizerPlan& plan, std::string& unsupported) {
  // `unsupported` is not cleared here; it is written only on failure.
  plan = PreTokenizerPlan();
  if (section.is_null()) return true;
  return PreTokenizerPlanner(plan, unsupported).add(section);
}

bool plan_normalizer(const JsonValue& section, std::vector<NormalizerStep>& steps,
                     std::string& unsupported) {
  // The vector is emptied first, so on failure it may still hold the steps read before the refused
  // item.
  steps.clear();
  if (section.is_null()) return true;
  return NormalizerPlanner(steps, unsupported).add(section);
}

bool check_post_processor(const JsonValue& section, std::string& unsupported) {
  if (section.is_null()) return true;
  // Only an object with no "type" key is refused here; a type of another kind gives an empty type
  // below and is reported with the whole section.
  if (section.is_object() && section.find("type") == nullptr) {
    // The library guesses one from the fields; which it took is not said.
    unsupported = "post_processor without \"type\"";
    return false;
  }
  const std::string type = section.is_object() ? type_of(section) : std::string();
  if (type == "Sequence") {
    const JsonValue* inner = section.find("processors");
    // A Sequence without a "processors" array falls through to the refusal, which names it as
    // "Sequence".
    if (inner != nullptr && inner->kind == JsonValue::Kind::Array) {
      for (const JsonValue& item : inner->items) {
        if (!check_post_processor(item, unsupported)) return false;
      }
      return true;
    }
  } else if (type == "TemplateProcessing" || type == "BertProcessing" ||
             type == "RobertaProcessing" || type == "ByteLevel") {
    return true;
  }
  unsupported = "unsupported post_processor type: " + (type.empty() ? describe_json(section) : type);
  return false;
}

}  // namespace vornix::tokenize
