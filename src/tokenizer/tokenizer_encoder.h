#pragma once
// TokenizerEncoder: a loaded "tokenizer.json" model (BPE with or without the
// byte-level alphabet, WordPiece, Unigram) that encodes text to ids and
// decodes ids to text. Only load() changes it; every other member is const,
// so one encoder serves many threads at once, each with its own
// TokenPieceCache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tokenizer/added_token_split.h"
#include "tokenizer/bpe_pair_table.h"
#include "tokenizer/piece_cache.h"
#include "tokenizer/tokenizer_json.h"

namespace vornix::tokenize {

// The value of one BPE merge: its position in the file's merge list (lower
// merges first) and the symbol it produces.
struct MergeRule {
  uint32_t rank = 0;
  uint32_t merged = 0;  // index in bpe_symbols
};

// One piece of a Unigram model.
struct UnigramModelPiece {
  std::string piece;               // UTF-8 text, never empty
  std::vector<std::string> chars;  // its code points as split_codepoints gives them
  double score = 0.0;
  uint32_t id = 0;  // vocabulary id
};

// TokenPieceCache (piece_cache.h): the memo from a piece and its model kind
// to the piece's ids. Owned, bounded and cleared by the caller; encoding
// only inserts keys that are absent, and never changes an entry. A cache
// filled by one model must be cleared before it is used with another.

namespace detail {
// A byte trie over the Unigram pieces' re-encoded texts; a node's `piece`
// is the piece ending there (-1 for none).
struct UnigramTrie {
  struct Node {
    uint32_t edge_begin = 0;
    uint32_t edge_end = 0;
    int32_t piece = -1;
  };
  std::vector<Node> nodes;           // node 0 is the root
  std::vector<uint8_t> edge_bytes;   // sorted within each node's range
  std::vector<uint32_t> edge_child;  // parallel to edge_bytes
};
}  // namespace detail

class TokenizerEncoder {
 public:
  // Reads and parses the file and replaces every table. On failure `err`
  // holds a message of read_tokenizer_file, "tokenizer file is empty:
  // <path>", or "failed to parse tokenizer.json: <reason>: <path>" (what
  // was expected at which byte, or which field is of the wrong kind), and the
  // encoder is exactly as it was; on success `err` is untouched, and
  // load_warning says what its user should be told.
  bool load(const std::string& path, std::string& err);

  // Replaces every table with the model that `data` (a parsed record)
  // describes; cannot fail. load() ends here after a successful parse.
  void load_from_data(TokenizerData&& data);

  // Appends the ids of `text` to `ids` (existing elements stay). Never
  // fails: what cannot be encoded gives the unknown id or nothing. The text
  // runs through the file's added tokens (those not marked special),
  // normalizer and pre-tokenizer, and each piece through the model.
  void encode_text_append(std::string_view text, TokenPieceCache& cache,
                          std::vector<uint32_t>& ids) const;
  // The custom pipeline's cut of well-formed UTF-8 `valid`, in text order:
  // the id of each added token found to `on_id`, each piece the model sees
  // to `on_piece`. encode_text_append runs its custom pipeline through it.
  void for_each_pipeline_piece(std::string_view valid,
                               const std::function<void(std::string_view)>& on_piece,
                               const std::function<void(uint32_t)>& on_id) const;

  // The ids of one piece, from `cache` when present, else encoded and
  // stored there. The span lives until the caller clears the cache (for a
  // piece of 4 GiB or more, which is never stored, until the thread's next
  // call into the encoder). For BPE
  // the piece is already byte-level mapped when the pre-tokenizer is
  // ByteLevel; WordPiece and Unigram take it as the model's input as it is.
  std::span<const uint32_t> encode_piece_bpe(std::string_view piece, TokenPieceCache& cache) const;
  std::span<const uint32_t> encode_piece_wordpiece(std::string_view word,
                                                   TokenPieceCache& cache) const;
  std::span<const uint32_t> encode_piece_unigram(std::string_view word,
                                                 TokenPieceCache& cache) const;

  // True when `piece_chars` equals `text_chars` from `pos` on, code point by
  // code point (always for an empty piece that fits).
  static bool unigram_match(const std::vector<std::string>& piece_chars,
                            const std::vector<std::string>& text_chars, size_t pos);

  // The text of `ids`. Ids without a token contribute nothing, and with
  // `skip_special_tokens` neither do those in special_ids. The token texts
  // then pass through the file's decoder as the tokenizers library applies
  // it (ByteLevel, WordPiece, Metaspace, Sequences of these); without one
  // they are joined by spaces, except in this system's own layouts, which
  // join them as they are (see own_layout). Clean-up then collapses white
  // space runs to one space and trims the ends. For a file whose decoder
  // cannot be followed (decoder.refusal) the result is empty: check first.
  std::string decode(const std::vector<uint32_t>& ids, bool skip_special_tokens,
                     bool clean_up_tokenization_spaces) const;
  // decode() of each list, in order.
  std::vector<std::string> decode_batch(const std::vector<std::vector<uint32_t>>& batch,
                                        bool skip_special_tokens,
                                        bool clean_up_tokenization_spaces) const;
  // Byte-level text back to bytes; characters outside the byte alphabet
  // pass as UTF-8, invalid sequences come out as U+FFFD.
  std::string byte_level_decode(std::string_view text) const;
  // White-space runs (isspace bytes) become one space; the ends are trimmed.
  std::string clean_up_tokenization(std::string_view text) const;

  // The token text of `id`, or "" when the id has none. An added token
  // marked "normalized" has its content through the file's normalizer.
  std::string id_to_token(uint32_t id) const;
  // The text decoding takes for `id`: none for an id without a token, and
  // with `skip_special_tokens` for one in special_ids.
  const std::string* token_text(uint32_t id, bool skip_special_tokens) const;
  // True and `id` set when `token` is in the vocabulary; false leaves `id`.
  bool token_to_id(const std::string& token, uint32_t& id) const;
  // Distinct token texts in the vocabulary (not the largest id plus one).
  size_t vocab_size() const;
  // The largest id any token has, plus one; 0 before the first load. Every
  // id the encoder emits is below it.
  size_t id_limit() const;
  // "BPE", "WordPiece" or "Unigram".
  std::string model_name() const;

  // (left << 32) | right: the key of a symbol pair in `merges`.
  static uint64_t pair_key(uint32_t left, uint32_t right) {
    return (static_cast<uint64_t>(left) << 32) | right;
  }
  // The index of `text` in bpe_symbols, appending it when absent. For
  // building the tables only.
  uint32_t ensure_symbol(const std::string& text);

  // The ids of one pre-tokenized piece (valid UTF-8) through the model
  // (mapped to the byte-level alphabet first when the pre-tokenizer says
  // so), from the cache when present, appended to `ids`.
  void append_piece_ids(std::string_view piece, TokenPieceCache& cache,
                        std::vector<uint32_t>& ids) const;
  // The ids of a pre-tokenized piece through the model, without the cache,
  // with the caller's work buffers (`out` is none of them).
  void encode_piece_uncached(std::string_view piece, EncodeScratch& scratch,
                             std::vector<uint32_t>& out) const;
  // The cache's model tag of this encoder's pieces.
  PieceModel piece_model() const {
    return model_kind == ModelKind::BPE         ? PieceModel::Bpe
           : model_kind == ModelKind::WordPiece ? PieceModel::WordPiece
                                                : PieceModel::Unigram;
  }

  // Model tables, rebuilt whole by every successful load.
  std::unordered_map<std::string, uint32_t> vocab;  // added tokens included
  ModelKind model_kind = ModelKind::BPE;
  PreTokenizerKind pre_tokenizer_kind = PreTokenizerKind::ByteLevel;
  std::string continuing_subword_prefix = "##";  // never empty after a load
  std::string unk_token;
  bool has_unk = false;  // unk_token is non-empty and in vocab
  uint32_t unk_id = 0;   // meaningful only with has_unk
  std::vector<std::string> bpe_symbols;
  std::unordered_map<std::string, uint32_t> bpe_symbol_index;
  std::unordered_map<uint64_t, MergeRule> merges;  // pair_key(left, right) -> rule
  detail::BpePairTable bpe_pairs;                  // `merges` as flat tables
  std::vector<UnigramModelPiece> unigram_pieces;
  // First code point's text -> piece indices, most code points first.
  std::unordered_map<std::string, std::vector<size_t>> unigram_first_char_index;
  std::array<std::string, 256> byte_to_unicode;
  // Slot per id up to the largest id: the text id_to_token gives.
  std::vector<std::string> id_to_token_table;
  // Each dense slot's token as a ByteLevel decoder gives it back, when that
  // is the whole decoder, so that decoding appends whole tokens.
  std::vector<std::string> id_to_bytes_table;
  // What skip_special_tokens leaves out: in this system's own layouts
  // "<unk>", "<s>", "</s>", "<pad>", "<cls>", "<sep>" and the added tokens
  // the file marks "special"; in a file written elsewhere the ids whose text
  // is that of an added token it marks "special", as the library has it.
  std::unordered_set<uint32_t> special_ids;
  std::unordered_map<uint32_t, uint8_t> byte_decoder;

  // How text reaches the model, from the file's sections: added tokens not
  // marked special are cut out (before and after normalization), the
  // normalizer steps run, then the pre-tokenizer steps. Without
  // `custom_pipeline` none of that applies and the text is cut by the
  // pre-tokenizer kind alone (pretokenize or split_whitespace_words), the
  // form of the system's own files.
  std::vector<NormalizerStep> normalizer_steps;
  std::vector<PreTokenizerStep> pre_tokenizer_steps;
  AddedTokenMatcher raw_added_tokens;
  AddedTokenMatcher normalized_added_tokens;
  bool custom_pipeline = false;
  // Added tokens the model's own vocabulary lacks; the model never gives them.
  std::unordered_set<std::string> added_only_tokens;
  // BPE: a piece that is a token as a whole takes its id, merges unasked.
  bool bpe_ignore_merges = false;

  // WordPiece: longer words (in code points) become the unknown token.
  size_t max_input_chars_per_word = 100;
  // How ids become text again (a WordPiece step without a prefix of its
  // own has the model's). Its refusal names the file's decoder when
  // decoding cannot follow it ("unsupported decoder: CTC in PATH").
  DecoderPlan decoder;
  // The file is in one of this system's own layouts (or a record built by
  // hand): its pipeline is the direct one and its model and decoder
  // sections have the form the writers give them. Such a file cuts words at the system's own
  // white space (with U+180E, where the library's files do not) and, without
  // a decoder, joins its tokens as they are (the library joins them by
  // spaces).
  bool own_layout = true;
  // What loading the file should tell its user (sections not applied,
  // added tokens renumbered as the library numbers them, this system's own
  // split of a ByteLevel without "use_regex"), naming the file, the parts
  // joined by "; "; empty otherwise.
  std::string load_warning;

  // Lookup tables derived from the ones above by load(), so that the inner
  // loops hash integers instead of strings.
  // Packed bytes of one code-point step (length << 32 | bytes) -> symbol.
  std::unordered_map<uint64_t, uint32_t> bpe_step_symbol;
  std::vector<int64_t> bpe_symbol_token;  // symbol -> vocab id, -1 when not a token
  int64_t bpe_unk_symbol = -1;  // symbol of unk_token, stands for an unknown character
  // A byte-level BPE without an unknown token whose vocabulary lacks some
  // byte characters (its trainer kept only the bytes it saw): such bytes
  // are dropped before merging, so that their neighbours meet.
  bool bpe_drops_missing_bytes = false;
  detail::UnigramTrie unigram_trie;
  double unigram_unk_score = 0.0;  // score of an uncovered code point
  size_t wordpiece_max_token_bytes = 0;
  // Ids too far beyond the vocabulary size for a dense slot (a sparse file).
  std::unordered_map<uint32_t, std::string> sparse_id_to_token;
  // Ids of tokens whose text is empty, in a file written elsewhere: they
  // keep their place in a decode (a separator), as the library keeps them.
  // In this system's own layouts such a token (an empty unknown token)
  // adds nothing.
  std::unordered_set<uint32_t> empty_token_ids;
  size_t id_limit_ = 0;
};

}  // namespace vornix::tokenize
