#pragma once
// Reading "tokenizer.json" files: a lenient, single-pass scanner
// (json_scan.h) that takes the keys the encoder needs and skips every other
// value whole, without a JSON library. The model section, the added tokens
// and the judging of the forms read have files of their own
// (tokenizer_json_model.h, tokenizer_json_added_tokens.h,
// tokenizer_json_judge.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer/decoder_steps.h"
#include "tokenizer/normalizer_steps.h"
#include "tokenizer/pre_tokenizer_steps.h"

// The tokenizer model a file describes.
enum class ModelKind : int32_t {
  BPE = 0,
  WordPiece = 1,
  Unigram = 2,
};

// Whether the pieces reach the model in the byte-level alphabet, and how a
// record without a plan of its own (pre_tokenizer_steps) cuts text.
enum class PreTokenizerKind : int32_t {
  ByteLevel = 0,   // byte-level alphabet; without a plan: pretokenize
  Whitespace = 1,  // the text's own characters; without a plan: split at white space
};

namespace vornix::tokenize {

// One scored piece of a Unigram vocabulary array; its id is its position
// in the array. A piece may be empty, or listed again at a later position
// (then the model gives the later id and score, and each position decodes
// as its piece).
struct UnigramEntry {
  std::string piece;
  double score = 0.0;
};

// What the parser takes from a "tokenizer.json". The defaults are what a
// file lacking the matching key yields; the parser only adds and
// overwrites, so each parse needs a fresh record.
struct TokenizerData {
  std::unordered_map<std::string, uint32_t> vocab;             // model vocab, then added tokens
  std::vector<std::pair<std::string, std::string>> merges;     // in file order
  std::unordered_map<std::string, uint32_t> added_tokens;      // content -> id
  std::string unk_token;
  std::string continuing_subword_prefix = "##";
  ModelKind model_kind = ModelKind::BPE;
  PreTokenizerKind pre_tokenizer_kind = PreTokenizerKind::ByteLevel;
  std::vector<UnigramEntry> unigram_vocab;  // array-form vocab, in file order (index = id)
  // "model"/"unk_id" (how a Unigram model names its unknown token), when it
  // is a plain id; null or any other value leaves has_unk_id false (and the
  // parse refuses a Unigram model so left, unless it never needs one).
  bool has_unk_id = false;
  uint32_t unk_id = 0;
  // "model"/"max_input_chars_per_word" (WordPiece).
  uint64_t max_input_chars_per_word = 100;
  // Contents of the added tokens whose "special" is true (the last object
  // for a content decides).
  std::unordered_set<std::string> special_added_tokens;
  // Contents of the added tokens whose "normalized" is true (the last
  // object for a content decides).
  std::unordered_set<std::string> normalized_added_contents;
  // "decoder" as steps. A record built by hand leaves has_decoder_plan
  // false and decodes as this system's own layout of its kind does.
  bool has_decoder_plan = false;
  DecoderPlan decoder;
  // The file's "pre_tokenizer" as steps (pre_tokenizer_kind then says
  // whether the pieces are mapped to the byte-level alphabet). A record
  // built by hand leaves has_pre_tokenizer_steps false and gets the kind's
  // own split.
  bool has_pre_tokenizer_steps = false;
  std::vector<PreTokenizerStep> pre_tokenizer_steps;
  std::vector<NormalizerStep> normalizer_steps;
  // Added tokens not marked special, which are cut out of the text before
  // the model runs; `normalized` ones are looked for in the normalized text.
  struct MatchedAddedToken {
    std::string content;
    uint32_t id = 0;
    bool normalized = true;
  };
  std::vector<MatchedAddedToken> matched_added_tokens;
  // Added tokens whose content the model's own vocabulary lacks: they have
  // ids, but the model never produces them.
  std::unordered_set<std::string> added_only_tokens;
  // BPE "ignore_merges": a piece that is a token as a whole takes its id.
  bool ignore_merges = false;
  // The model and decoder sections have the form this system's writers give
  // them (the model's keys in their order). With the pipeline of those
  // layouts, this tells the system's own files from the library's (see the
  // loader).
  bool own_form = false;
  // A ByteLevel pre-tokenizer without "use_regex", read as this system's
  // own split although the library reads it with its expression.
  bool byte_level_without_use_regex = false;
  // Non-null "truncation" and "padding" sections, in file order: this
  // system encodes every text whole, so loading says they are not applied.
  std::vector<std::string> unapplied_sections;
  // Added tokens whose id is not the one written: the library gives an
  // added token its vocabulary id, or else the next id after the
  // vocabulary (in file order), and so does the parser.
  struct RenumberedToken {
    std::string content;
    uint32_t written = 0;
    uint32_t id = 0;
  };
  std::vector<RenumberedToken> renumbered_added_tokens;
  // Why the parse failed, when more can be said than that it did.
  std::string error;
  // The file was refused for what the encoder cannot reproduce: `error`
  // names the part and its value ("unsupported normalizer: NFKC").
  bool unsupported = false;
};

// The most bytes a tokenizer file may hold; far above any real vocabulary.
inline constexpr uint64_t kMaxTokenizerFileBytes = uint64_t{1} << 30;

// Reads the whole tokenizer file at `path` into `content` (bytes
// unchanged). Only a regular file of at most kMaxTokenizerFileBytes is read,
// so a device, a named pipe or a folder fails at once instead of blocking or
// filling memory. False with `err` set to "tokenizer file is not a regular
// file: <path>", "tokenizer file is larger than 1 GiB: <path>" or "failed to
// read tokenizer file: <path>" (missing, unreadable); an empty file is read
// as "".
bool read_tokenizer_file(const std::string& path, std::string& content, std::string& err);

// The whole content of the file at `path` as read_tokenizer_file reads it.
// Returns "" when that fails, and for an empty file alike.
std::string read_file_all(const std::string& path);

namespace detail {

// Parses the whole content of a "tokenizer.json" into `data` (a fresh
// record) and folds the added tokens into its vocabulary. False on any
// structural error, a value of the wrong kind for a key it reads, an id that
// is not a plain decimal number fitting 32 bits, a Unigram score that is no
// finite number (`data.error` then names its vocabulary position), a BPE
// merge that is not two tokens of the model's vocabulary whose join is one
// too (`data.error` names the merge's position), too deep nesting, or an
// empty resulting vocabulary; `data` may then be partly filled. An id or a
// model member of the wrong kind, a BPE model without "merges", and a model
// whose unknown token is none of its tokens (where the model may meet a
// piece it cannot encode) fail too, `data.error` naming the field; so do
// the fields the library refuses (a version other than the string "1.0",
// text after the closing brace, a top-level key it does not know, a file
// without "model", a model without "vocab", or without "type" where its
// fields do not tell BPE, WordPiece or Unigram as the library tells them, a
// control byte unescaped in a string, an entry or byte that is no UTF-8, an
// added token without id, content or any of its five flags or with a flag
// that is no boolean, a "decoder", "truncation" or "padding" that is neither
// null nor an object, a Unigram entry that is no [piece, score] pair, a BPE
// or WordPiece vocabulary list, mixed merge forms, a BPE flag option that is
// neither a boolean nor null, a Unigram byte_fallback that is no boolean, a
// WordPiece model without its prefix or max_input_chars_per_word, a
// WordPiece prefix of null or a max_input_chars_per_word that is no 64-bit
// count), two vocabulary entries with one id, and an added
// token whose library id is a vocabulary token's. Added tokens take the
// library's ids (see renumbered_added_tokens). Scores are
// read as the tokenizers library reads them (see the reader), so that a
// file means the same model in both. Also false, with `data.unsupported` and `data.error` naming it,
// for a normalizer, pre-tokenizer, post-processor, model type or option, or
// added token whose effect on the ids the encoder cannot reproduce, and for
// a decoder or post-processor without "type". Bytes of `data.error` that are
// no UTF-8 are shown as \xHH.
// `data.error` is set on every failure: a structural error or too deep
// nesting says what was expected at which byte (see json_object_fault), a
// member of the wrong kind names its field.
bool parse_tokenizer_json_content(const std::string& content, TokenizerData& data);

}  // namespace detail
}  // namespace vornix::tokenize
