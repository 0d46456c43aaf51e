#include "tokenizer/tokenizer_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tokenizer/byte_level.h"
#include "tokenizer/json_fault.h"
#include "tokenizer/json_value.h"
#include "tokenizer/pipeline_json.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

bool read_tokenizer_file(const std::string& path, std::string& content, std::string& err) {
  content.clear();
  // Opened without blocking, so that a named pipe with no writer returns at
  // once and is then refused by its type.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = "failed to read tokenizer file: " + path;
    return false;
  }
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = "failed to read tokenizer file: " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = "tokenizer file is not a regular file: " + path;
    return false;
  }
  const auto too_large = [&] {
    content.clear();
    err = "tokenizer file is larger than 1 GiB: " + path;
    return false;
  };
  if (static_cast<uint64_t>(st.st_size) > kMaxTokenizerFileBytes) return too_large();
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A read error midway (an I/O fault) must not pass as a short file.
      content.clear();
      err = "failed to read tokenizer file: " + path;
      return false;
    }
    if (got == 0) return true;
    // The file may have grown since fstat.
    if (content.size() + static_cast<size_t>(got) > kMaxTokenizerFileBytes) return too_large();
    content.append(buffer, static_cast<size_t>(got));
  }
}

std::string read_file_all(const std::string& path) {
  std::string content;
  std::string err;
  read_tokenizer_file(path, content, err);
  return content;
}

namespace detail {
namespace {

// Deep enough for any real tokenizer file, shallow enough for every stack.
constexpr int kMaxSkipDepth = 400;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_space(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
}

bool at(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `pos` as a value, or -1.
int32_t read_hex4(std::string_view text, size_t pos) {
  if (text.size() - pos < 4) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The lenient number rule: optional sign, digits, optional fraction and
// exponent, each run possibly empty, at least one digit in all. On success
// `pos` moves past the number; on failure it stays.
bool scan_number(std::string_view text, size_t& pos) {
  size_t p = pos;
  if (at(text, p, '+') || at(text, p, '-')) {
    ++p;
    if (p >= text.size()) return false;
  }
  size_t digits = 0;
  while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  if (at(text, p, '.')) {
    ++p;
    while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  }
  if (at(text, p, 'e') || at(text, p, 'E')) {
    ++p;
    if (at(text, p, '+') || at(text, p, '-')) ++p;
    while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  }
  if (digits == 0) return false;
  pos = p;
  return true;
}

enum class ScoreResult { ok, unreadable, out_of_range };

// 1e0 .. 1e308, each the double nearest to it.
const std::array<double, 309>& powers_of_ten() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (size_t e = 0; e < t.size(); ++e) {
      const std::string text = "1e" + std::to_string(e);
      std::from_chars(text.data(), text.data() + text.size(), t[e]);
    }
    return t;
  }();
  return table;
}

// Converts a scanned number as the tokenizers library reads the numbers of
// its files, so that a score means the same there and here: the digits
// before the exponent as one unsigned 64-bit integer (integer digits past
// what fits raise the exponent by one each; fraction digits past it are
// dropped, and the fraction starts its own count), that integer converted
// to a double and scaled by one power of ten, after dividing by 1e308 for
// as long as the exponent lies below -308. This agrees with the exactly
// rounded value for up to 15 significant digits (the scores this system
// writes have 8) and can differ by one unit in the last place beyond. A
// result too large for a double, and a number without a digit before its
// exponent, are refused; one too small reads as zero of its sign.
ScoreResult convert_score(std::string_view number, double& score) {
  size_t p = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) ++p;
  uint64_t significand = 0;
  int64_t exponent = 0;
  bool mantissa_digit = false;
  const auto fits = [&](int digit) {
    return significand <= (UINT64_MAX - static_cast<uint64_t>(digit)) / 10;
  };
  bool overflowed = false;
  for (; p < number.size() && is_digit(number[p]); ++p) {
    mantissa_digit = true;
    const int digit = number[p] - '0';
    if (!overflowed && fits(digit)) {
      significand = significand * 10 + static_cast<uint64_t>(digit);
    } else {
      overflowed = true;
      ++exponent;
    }
  }
  if (p < number.size() && number[p] == '.') {
    ++p;
    overflowed = false;
    for (; p < number.size() && is_digit(number[p]); ++p) {
      mantissa_digit = true;
      const int digit = number[p] - '0';
      if (overflowed || !fits(digit)) {
        overflowed = true;
        continue;
      }
      significand = significand * 10 + static_cast<uint64_t>(digit);
      --exponent;
    }
  }
  if (!mantissa_digit) return ScoreResult::unreadable;
  if (p < number.size() && (number[p] == 'e' || number[p] == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < number.size() && (number[p] == '+' || number[p] == '-')) negative_exponent = number[p++] == '-';
    int64_t written = 0;
    for (; p < number.size() && is_digit(number[p]); ++p) {
      written = written * 10 + (number[p] - '0');
      if (written > INT32_MAX) {
        // An exponent beyond 32 bits: zero, unless the value would be infinite.
        if (significand != 0 && !negative_exponent) return ScoreResult::out_of_range;
        score = negative ? -0.0 : 0.0;
        return ScoreResult::ok;
      }
    }
    exponent += negative_exponent ? -written : written;
  }
  const std::array<double, 309>& pow10 = powers_of_ten();
  double value = static_cast<double>(significand);
  for (;;) {
    if (exponent >= -308 && exponent <= 308) {
      if (exponent >= 0) {
        value *= pow10[static_cast<size_t>(exponent)];
        if (std::isinf(value)) return ScoreResult::out_of_range;
      } else {
        value /= pow10[static_cast<size_t>(-exponent)];
      }
      break;
    }
    if (value == 0.0) break;
    if (exponent > 0) return ScoreResult::out_of_range;
    value /= 1e308;
    exponent += 308;
  }
  score = negative ? -value : value;
  return ScoreResult::ok;
}

// Reads the elements of the array or object whose opening byte is at `pos`,
// up to `close`. `on_item` reads one element (white space before it already
// skipped) and returns false to fail. A comma before `close` is accepted; a
// leading or doubled comma is not.
template <typename OnItem>
bool read_container(std::string_view text, size_t& pos, char close, OnItem&& on_item) {
  ++pos;
  for (;;) {
    skip_space(text, pos);
    if (pos >= text.size()) return false;
    if (text[pos] == close) {
      ++pos;
      return true;
    }
    if (!on_item()) return false;
    skip_space(text, pos);
    if (at(text, pos, ',')) {
      ++pos;
    } else if (at(text, pos, close)) {
      ++pos;
      return true;
    } else {
      return false;
    }
  }
}

// The members of the object whose '{' is at `pos`: for each key,
// `on_member(key)` reads the value (white space before it already skipped).
template <typename OnMember>
bool read_object(std::string_view text, size_t& pos, OnMember&& on_member) {
  std::string key;
  return read_container(text, pos, '}', [&] {
    if (!json_read_string(text, pos, key)) return false;
    skip_space(text, pos);
    if (!at(text, pos, ':')) return false;
    ++pos;
    skip_space(text, pos);
    return on_member(key);
  });
}

template <typename OnElement>
bool read_array(std::string_view text, size_t& pos, OnElement&& on_element) {
  return read_container(text, pos, ']', on_element);
}

bool skip_value(std::string_view text, size_t& pos, int depth) {
  skip_space(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') {
    std::string ignored;
    return json_read_string(text, pos, ignored);
  }
  if (c == '[' || c == '{') {
    if (depth >= kMaxSkipDepth) return false;
    const auto skip_inner = [&] { return skip_value(text, pos, depth + 1); };
    if (c == '[') return read_array(text, pos, skip_inner);
    return read_object(text, pos, [&](const std::string&) { return skip_inner(); });
  }
  if (c == 't') return json_match_literal(text, pos, "true");
  if (c == 'f') return json_match_literal(text, pos, "false");
  if (c == 'n') return json_match_literal(text, pos, "null");
  return scan_number(text, pos);
}

// Behaviour sections nest a Sequence or two; far deeper input is refused
// rather than walked.
constexpr int kMaxValueDepth = 64;

bool read_value(std::string_view text, size_t& pos, JsonValue& out, int depth) {
  out = JsonValue();
  skip_space(text, pos);
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (c == '"') {
    out.kind = JsonValue::Kind::String;
    return json_read_string(text, pos, out.text);
  }
  if (c == '[') {
    if (depth >= kMaxValueDepth) return false;
    out.kind = JsonValue::Kind::Array;
    return read_array(text, pos, [&] {
      out.items.emplace_back();
      return read_value(text, pos, out.items.back(), depth + 1);
    });
  }
  if (c == '{') {
    if (depth >= kMaxValueDepth) return false;
    out.kind = JsonValue::Kind::Object;
    return read_object(text, pos, [&](const std::string& key) {
      out.keys.push_back(key);
      out.items.emplace_back();
      return read_value(text, pos, out.items.back(), depth + 1);
    });
  }
  if (json_match_literal(text, pos, "null")) return true;
  if (json_match_literal(text, pos, "true")) {
    out.kind = JsonValue::Kind::Bool;
    out.boolean = true;
    return true;
  }
  if (json_match_literal(text, pos, "false")) {
    out.kind = JsonValue::Kind::Bool;
    return true;
  }
  const size_t start = pos;
  if (!scan_number(text, pos)) return false;
  out.kind = JsonValue::Kind::Number;
  out.text.assign(text.substr(start, pos - start));
  return true;
}

// An id: plain decimal digits (leading zeros allowed) that fit 32 bits.
bool read_id(std::string_view text, size_t& pos, uint32_t& id) {
  skip_space(text, pos);
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > UINT32_MAX) return false;
    ++pos;
  }
  id = static_cast<uint32_t>(value);
  return true;
}

// An id that is the whole value: its digits end where the value does (a
// fraction or an exponent after them is no id). False leaves `pos`.
bool read_whole_id(std::string_view text, size_t& pos, uint32_t& id) {
  size_t p = pos;
  uint32_t v = 0;
  if (!read_id(text, p, v)) return false;
  size_t after = p;
  skip_space(text, after);
  if (after < text.size() && text[after] != ',' && text[after] != '}' && text[after] != ']') return false;
  pos = p;
  id = v;
  return true;
}

// What the model section says beyond its tables, judged once the whole file
// is read (the model's type may come after them).
struct ModelOptions {
  std::string type;                 // as written; "" when absent
  bool has_prefix = false;          // a "continuing_subword_prefix" string
  bool null_prefix = false;         // "continuing_subword_prefix": null
  std::string prefix;
  JsonValue dropout;                // "dropout"
  JsonValue end_of_word_suffix;     // "end_of_word_suffix"
  JsonValue fuse_unk;               // "fuse_unk"
  JsonValue byte_fallback;          // "byte_fallback"
  JsonValue ignore_merges;          // "ignore_merges"
  JsonValue unk_id;                 // "unk_id"
  bool has_max_input_chars_per_word = false;
  JsonValue max_input_chars_per_word;  // "max_input_chars_per_word"
  bool has_merges = false;          // a "merges" list
  bool vocab_object = false;        // a "vocab" object
  bool vocab_list = false;          // a "vocab" list
  // The first merge whose form (a "left right" string or a pair) differs
  // from the merges before it in its list, described; "" when none does.
  std::string mixed_merge;
  std::vector<std::string> keys;    // every key, in file order
};

// `text` with each byte that is no part of a UTF-8 character (a lone
// surrogate's three-byte form included) as \xHH, so that a message can
// show it.
std::string show_bytes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    next_codepoint(text, pos, cp);
    const std::string_view bytes = text.substr(start, pos - start);
    if (cp != 0xFFFD || bytes == "\xEF\xBF\xBD") {
      out.append(bytes);
      continue;
    }
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out.append("\\x").push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// The library reads only UTF-8 text; an entry that is none (raw bytes, or
// a lone surrogate escape, which json_read_string keeps as its three-byte
// form) is refused, named, rather than loaded as a token no text can give.
bool check_utf8(const std::string& text, const char* what, TokenizerData& data) {
  if (is_valid_utf8(text)) return true;
  data.error = std::string(what) + " \"" + show_bytes(text) + "\" is not valid UTF-8";
  return false;
}

// One [piece, score] element of an array vocabulary, at `position`
// in the array. A score that is no finite number fails the parse: dropping
// the pair would shift the id of every later piece.
bool read_unigram_pair(std::string_view text, size_t& pos, size_t position, TokenizerData& data) {
  const auto not_a_pair = [&] {
    if (json_skip_value(text, pos)) {
      data.error = "model vocab entry at position " + std::to_string(position) + " is not a [piece, score] pair";
    }
    return false;
  };
  if (!at(text, pos, '[')) return not_a_pair();
  size_t p = pos + 1;
  skip_space(text, p);
  std::string piece;
  if (!at(text, p, '"')) return not_a_pair();
  if (!json_read_string(text, p, piece)) return false;
  skip_space(text, p);
  if (!at(text, p, ',')) return not_a_pair();
  ++p;
  skip_space(text, p);
  double score = 0.0;
  const size_t start = p;
  const ScoreResult result =
      scan_number(text, p) ? convert_score(text.substr(start, p - start), score) : ScoreResult::unreadable;
  if (result != ScoreResult::ok) {
    data.error = std::string(result == ScoreResult::out_of_range ? "Unigram score out of range"
                                                                 : "unreadable Unigram score") +
                 " at vocabulary position " + std::to_string(position);
    return false;
  }
  skip_space(text, p);
  if (at(text, p, ',')) {
    ++p;
    skip_space(text, p);
  }
  if (!at(text, p, ']')) return not_a_pair();
  pos = p + 1;
  if (!check_utf8(piece, "model vocab entry", data)) return false;
  data.vocab.insert_or_assign(piece, static_cast<uint32_t>(data.unigram_vocab.size()));
  data.unigram_vocab.push_back(UnigramEntry{std::move(piece), score});
  return true;
}

// The message of an id that is no plain 32-bit number, naming its token.
// Set only where a value stands, so that a file cut short fails as such.
bool refuse_id(std::string_view text, size_t pos, const std::string& what, TokenizerData& data) {
  if (json_skip_value(text, pos)) data.error = what + " is not a whole number from 0 to 4294967295";
  return false;
}

// The message of a model member of the wrong kind, set where a value stands.
bool refuse_member(std::string_view text, size_t pos, const char* what, TokenizerData& data) {
  if (json_skip_value(text, pos)) data.error = what;
  return false;
}

bool read_vocab(std::string_view text, size_t& pos, TokenizerData& data, ModelOptions& options) {
  if (at(text, pos, '{')) {
    options.vocab_object = true;
    return read_object(text, pos, [&](const std::string& key) {
      uint32_t id = 0;
      const size_t start = pos;
      if (!read_whole_id(text, pos, id)) return refuse_id(text, start, "model vocab id of \"" + key + "\"", data);
      if (!check_utf8(key, "model vocab entry", data)) return false;
      data.vocab.insert_or_assign(key, id);
      return true;
    });
  }
  if (at(text, pos, '[')) {
    options.vocab_list = true;
    size_t position = 0;
    return read_array(text, pos, [&] { return read_unigram_pair(text, pos, position++, data); });
  }
  return refuse_member(text, pos, "model vocab is neither an object nor a list", data);
}

// One element of "merges", at `position`: a "left right" string or a
// [left, right] pair. Anything else is refused as the library refuses it,
// since a merge read otherwise would change the model.
bool read_merge(std::string_view text, size_t& pos, size_t position, TokenizerData& data,
                char& form, std::string& mixed) {
  const auto refuse = [&](const std::string& why) {
    data.error = "merge at position " + std::to_string(position) + why;
    return false;
  };
  // The library reads a list of one form only.
  const char here = text[pos];
  if (form == 0) form = here;
  if (here != form && mixed.empty() && (here == '"' || here == '[')) {
    mixed = "merge at position " + std::to_string(position) +
            (here == '"' ? " is a string, where the merges before it are pairs"
                         : " is a pair, where the merges before it are strings");
  }
  if (at(text, pos, '"')) {
    std::string merge;
    if (!json_read_string(text, pos, merge)) return false;
    const size_t space = merge.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 == merge.size() ||
        merge.find(' ', space + 1) != std::string::npos) {
      return refuse(" is not two tokens separated by one space: " + merge);
    }
    data.merges.emplace_back(merge.substr(0, space), merge.substr(space + 1));
    return true;
  }
  if (at(text, pos, '[')) {
    size_t p = pos + 1;
    std::string left;
    std::string right;
    skip_space(text, p);
    if (json_read_string(text, p, left)) {
      skip_space(text, p);
      if (at(text, p, ',')) {
        ++p;
        skip_space(text, p);
        if (json_read_string(text, p, right)) {
          skip_space(text, p);
          if (at(text, p, ',')) {
            ++p;
            skip_space(text, p);
          }
          if (at(text, p, ']')) {
            pos = p + 1;
            data.merges.emplace_back(std::move(left), std::move(right));
            return true;
          }
        }
      }
    }
  }
  // Not the common form: read whole, so that a malformed text fails as
  // such and a value of another shape is named.
  JsonValue other;
  if (!json_read_value(text, pos, other)) return false;
  return refuse(" is not a pair of two strings");
}

// The library builds a BPE model only when every merge names two tokens of
// its vocabulary whose join is one too; so is it refused here, before the
// added tokens join the vocabulary.
bool check_merge_tokens(TokenizerData& data) {
  std::string joined;
  for (size_t i = 0; i < data.merges.size(); ++i) {
    const auto& [left, right] = data.merges[i];
    joined.assign(left).append(right);
    const std::string* tokens[] = {&left, &right, &joined};
    for (const std::string* token : tokens) {
      if (data.vocab.count(*token) == 0) {
        data.error = "merge at position " + std::to_string(i) +
                     " names a token that is not in the vocabulary: " + *token;
        return false;
      }
    }
  }
  return true;
}

bool read_string_or_null(std::string_view text, size_t& pos, std::string& out) {
  if (json_match_literal(text, pos, "null")) return true;
  return json_read_string(text, pos, out);
}

bool read_model(std::string_view text, size_t& pos, TokenizerData& data, ModelOptions& options) {
  if (!at(text, pos, '{')) return refuse_member(text, pos, "\"model\" must be an object", data);
  return read_object(text, pos, [&](const std::string& key) {
    options.keys.push_back(key);
    if (key == "type") {
      std::string type;
      if (!at(text, pos, '"')) return refuse_member(text, pos, "model \"type\" must be a string", data);
      if (!json_read_string(text, pos, type)) return false;
      if (type == "BPE") data.model_kind = ModelKind::BPE;
      if (type == "WordPiece") data.model_kind = ModelKind::WordPiece;
      if (type == "Unigram") data.model_kind = ModelKind::Unigram;
      options.type = std::move(type);
      return true;
    }
    if (key == "dropout") return json_read_value(text, pos, options.dropout);
    if (key == "end_of_word_suffix") return json_read_value(text, pos, options.end_of_word_suffix);
    if (key == "fuse_unk") return json_read_value(text, pos, options.fuse_unk);
    if (key == "byte_fallback") return json_read_value(text, pos, options.byte_fallback);
    if (key == "ignore_merges") return json_read_value(text, pos, options.ignore_merges);
    if (key == "vocab") return read_vocab(text, pos, data, options);
    if (key == "merges") {
      if (!at(text, pos, '[')) return refuse_member(text, pos, "model merges is not a list", data);
      options.has_merges = true;
      size_t position = data.merges.size();
      char form = 0;
      return read_array(text, pos, [&] {
        return read_merge(text, pos, position++, data, form, options.mixed_merge);
      });
    }
    // The Hugging Face library writes null for a model without an unknown
    // token or prefix; null leaves the default, as an absent key does.
    if (key == "unk_token") {
      const size_t start = pos;
      if (read_string_or_null(text, pos, data.unk_token)) return true;
      return !at(text, start, '"') &&
             refuse_member(text, start, "model \"unk_token\" must be a string or null", data);
    }
    if (key == "continuing_subword_prefix") {
      if (json_match_literal(text, pos, "null")) return options.null_prefix = true;
      if (!json_read_string(text, pos, data.continuing_subword_prefix)) return false;
      options.has_prefix = true;
      options.prefix = data.continuing_subword_prefix;
      return true;
    }
    if (key == "unk_id") {
      if (!json_read_value(text, pos, options.unk_id)) return false;
      // Only a plain id names a piece; what else stands there is judged
      // once the model's type is known.
      size_t p = 0;
      uint32_t id = 0;
      data.has_unk_id = options.unk_id.kind == JsonValue::Kind::Number &&
                        read_id(options.unk_id.text, p, id) && p == options.unk_id.text.size();
      if (data.has_unk_id) data.unk_id = id;
      return true;
    }
    if (key == "max_input_chars_per_word") {
      options.has_max_input_chars_per_word = true;
      return json_read_value(text, pos, options.max_input_chars_per_word);
    }
    return json_skip_value(text, pos);
  });
}

// How an added token is matched in text; the last object for a content decides.
struct AddedTokenFlags {
  bool special = false;
  bool normalized = true;
  bool lstrip = false;
  bool rstrip = false;
  bool single_word = false;
};

// One object of "added_tokens", as written.
struct AddedTokenEntry {
  std::string content;
  uint32_t id = 0;
  AddedTokenFlags flags;
};

// A flag of an added token: true or false. Any other value names the flag
// in `bad` (the token is named once its object is read).
bool read_flag(std::string_view text, size_t& pos, const char* name, bool& flag, const char*& bad) {
  flag = json_match_literal(text, pos, "true");
  if (flag || json_match_literal(text, pos, "false")) return true;
  if (bad == nullptr) bad = name;
  return json_skip_value(text, pos);
}

bool read_added_token(std::string_view text, size_t& pos, size_t position, TokenizerData& data,
                      std::vector<AddedTokenEntry>& entries) {
  AddedTokenEntry entry;
  bool have_id = false;
  bool have_content = false;
  bool have_normalized = false;
  bool bad_id = false;
  const char* bad_flag = nullptr;
  AddedTokenFlags& f = entry.flags;
  const bool ok = read_object(text, pos, [&](const std::string& key) {
    if (key == "id") {
      if (read_whole_id(text, pos, entry.id)) return have_id = true;
      // Named once the object is read: its content may come later.
      return bad_id = json_skip_value(text, pos);
    }
    if (key == "content") return have_content = json_read_string(text, pos, entry.content);
    if (key == "special") return read_flag(text, pos, "special", f.special, bad_flag);
    if (key == "normalized") return have_normalized = read_flag(text, pos, "normalized", f.normalized, bad_flag);
    if (key == "lstrip") return read_flag(text, pos, "lstrip", f.lstrip, bad_flag);
    if (key == "rstrip") return read_flag(text, pos, "rstrip", f.rstrip, bad_flag);
    if (key == "single_word") return read_flag(text, pos, "single_word", f.single_word, bad_flag);
    return json_skip_value(text, pos);
  });
  if (!ok) return false;
  const std::string named = "added token \"" + entry.content + "\"";
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  if (!have_content) return fail("added token at position " + std::to_string(position) + " without \"content\"");
  if (!check_utf8(entry.content, "added token", data)) return false;
  if (bad_id) return fail("added token id of \"" + entry.content + "\" is not a whole number from 0 to 4294967295");
  if (!have_id) return fail("added token at position " + std::to_string(position) + " without \"id\"");
  if (bad_flag != nullptr) return fail(named + ": " + bad_flag + " is not true or false");
  // A token not marked special is normalized unless it says otherwise.
  if (!have_normalized) f.normalized = !f.special;
  entries.push_back(std::move(entry));
  return true;
}

// The ids of the added tokens as the library gives them: in file order, a
// content the model's vocabulary holds takes its id there, and any other
// the next id after the model's vocabulary (`model_size` entries), whatever
// id is written; a content listed again keeps its first id, and an empty
// one is no token. Its flags are those of the last object for it. An id so
// given that a vocabulary token has (past a gap in its ids) would mean two
// texts, and is refused naming the token. `model_ids` maps the model's ids
// to their tokens.
bool number_added_tokens(std::vector<AddedTokenEntry>& entries, uint64_t model_size,
                         const std::unordered_map<uint32_t, const std::string*>& model_ids,
                         TokenizerData& data, std::unordered_map<std::string, AddedTokenFlags>& flags) {
  uint64_t next_id = model_size;
  for (AddedTokenEntry& entry : entries) {
    uint32_t id = 0;
    const auto given = data.added_tokens.find(entry.content);
    const auto in_vocab = data.vocab.find(entry.content);
    if (given != data.added_tokens.end()) {
      id = given->second;
    } else if (in_vocab != data.vocab.end()) {
      id = in_vocab->second;
    } else if (entry.content.empty()) {
      continue;
    } else {
      const auto taken = next_id > UINT32_MAX ? model_ids.end() : model_ids.find(static_cast<uint32_t>(next_id));
      if (next_id > UINT32_MAX || taken != model_ids.end()) {
        data.error = "added token \"" + entry.content + "\" takes id " + std::to_string(next_id) +
                     (taken != model_ids.end() ? ", which the vocabulary gives \"" + *taken->second + "\""
                                               : ", past the largest id");
        return false;
      }
      id = static_cast<uint32_t>(next_id++);
    }
    if (id != entry.id) {
      data.renumbered_added_tokens.push_back({entry.content, entry.id, id});
    }
    const AddedTokenFlags& f = entry.flags;
    if (f.special) {
      data.special_added_tokens.insert(entry.content);
    } else {
      data.special_added_tokens.erase(entry.content);
    }
    if (f.normalized) {
      data.normalized_added_contents.insert(entry.content);
    } else {
      data.normalized_added_contents.erase(entry.content);
    }
    flags.insert_or_assign(entry.content, f);
    data.added_tokens.insert_or_assign(std::move(entry.content), id);
  }
  return true;
}

// The model's ids and their tokens. The library reads a vocabulary object
// that gives one id to two tokens, but which of them the id then stands
// for is its hash map's choice, so such a file is refused, naming both.
bool map_model_ids(TokenizerData& data, std::unordered_map<uint32_t, const std::string*>& ids) {
  ids.reserve(data.vocab.size());
  for (const auto& [token, id] : data.vocab) {
    const auto [it, inserted] = ids.try_emplace(id, &token);
    if (inserted) continue;
    const std::string& a = std::min(*it->second, token);
    const std::string& b = std::max(*it->second, token);
    data.error = "model vocab gives id " + std::to_string(id) + " to both \"" + a + "\" and \"" + b + "\"";
    return false;
  }
  return true;
}

}  // namespace

bool json_match_literal(std::string_view text, size_t& pos, std::string_view literal) {
  if (pos > text.size() || text.size() - pos < literal.size()) return false;
  if (text.compare(pos, literal.size(), literal) != 0) return false;
  pos += literal.size();
  return true;
}

bool json_read_string(std::string_view text, size_t& pos, std::string& out) {
  if (!at(text, pos, '"')) return false;
  ++pos;
  out.clear();
  for (;;) {
    // Copy the plain run up to the next quote or backslash in one step.
    size_t run_end = pos;
    while (run_end < text.size() && text[run_end] != '"' && text[run_end] != '\\') ++run_end;
    out.append(text.data() + pos, run_end - pos);
    pos = run_end;
    if (pos >= text.size()) return false;
    if (text[pos] == '"') {
      ++pos;
      return true;
    }
    ++pos;  // the backslash
    if (pos >= text.size()) return false;
    const char e = text[pos++];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const int32_t high = read_hex4(text, pos);
        if (high < 0) return false;
        pos += 4;
        uint32_t cp = static_cast<uint32_t>(high);
        if (cp >= 0xD800 && cp <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' &&
            text[pos + 1] == 'u') {
          const int32_t low = read_hex4(text, pos + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            pos += 6;
          }
        }
        append_utf8(cp, out);
        break;
      }
      default:
        out.push_back(e);  // quote, backslash, slash, and any unknown escape
    }
  }
}

bool json_skip_value(std::string_view text, size_t& pos) { return skip_value(text, pos, 0); }

bool json_read_value(std::string_view text, size_t& pos, JsonValue& out) {
  return read_value(text, pos, out, 0);
}

namespace {

// Says why the reader stopped at `pos`, unless it said so itself. A text
// that is well formed holds there a value of a kind the reader does not
// take, or a section read whole nesting deeper than it is read.
bool explain_refusal(std::string_view text, size_t pos, TokenizerData& data) {
  if (!data.error.empty()) return false;
  data.error = json_object_fault(text, kMaxSkipDepth);
  if (!data.error.empty()) return false;
  const bool opens = at(text, pos, '[') || at(text, pos, '{');
  data.error = opens && json_nesting_at(text, pos) > kMaxValueDepth
                   ? "nesting deeper than " + std::to_string(kMaxValueDepth) + " levels at byte " + std::to_string(pos)
                   : "a value of the wrong kind at byte " + std::to_string(pos);
  return false;
}

bool refuse(TokenizerData& data, std::string what) {
  data.error = std::move(what);
  data.unsupported = true;
  return false;
}

bool is_true(const JsonValue& value) { return value.kind == JsonValue::Kind::Bool && value.boolean; }

bool is_nonempty_string(const JsonValue& value) { return value.is_string() && !value.text.empty(); }

// The first byte of `text` that is no part of a UTF-8 character, or its size.
size_t first_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return text.size();
  size_t pos = 0;
  uint32_t cp = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    next_codepoint(text, pos, cp);
    if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return start;
  }
  return text.size();
}

// A whole number from 0 to 2^64 - 1, written as plain digits.
bool read_u64(const JsonValue& value, uint64_t& out) {
  if (value.kind != JsonValue::Kind::Number || value.text.empty()) return false;
  const char* end = value.text.data() + value.text.size();
  const auto [ptr, ec] = std::from_chars(value.text.data(), end, out);
  return ec == std::errc() && ptr == end && is_digit(value.text[0]);
}

// Model fields whose value the library refuses for the model's type: the
// file is refused, naming the field, rather than read with a meaning
// guessed for it.
bool judge_model_fields(const ModelOptions& m, TokenizerData& data) {
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  if (m.vocab_list && (m.type == "BPE" || m.type == "WordPiece")) {
    return fail("model vocab of a " + m.type + " model is a list, not an object");
  }
  if (data.model_kind == ModelKind::BPE && !m.mixed_merge.empty()) return fail(m.mixed_merge);
  if (data.model_kind != ModelKind::WordPiece) return true;
  if (m.null_prefix && !m.has_prefix) {
    return fail("model continuing_subword_prefix of a WordPiece model is not a string");
  }
  if (m.has_max_input_chars_per_word && !read_u64(m.max_input_chars_per_word, data.max_input_chars_per_word)) {
    return fail("model max_input_chars_per_word is not a whole number from 0 to 18446744073709551615");
  }
  return true;
}

// The model's type and options that change the ids, once the model kind is
// known: what the encoder does not reproduce is refused.
bool judge_model(const ModelOptions& m, TokenizerData& data) {
  if (!m.type.empty() && m.type != "BPE" && m.type != "WordPiece" && m.type != "Unigram") {
    return refuse(data, "unsupported model type: " + m.type);
  }
  if (!m.dropout.is_null()) {
    double dropout = 1.0;
    const auto end = m.dropout.text.data() + m.dropout.text.size();
    if (m.dropout.kind != JsonValue::Kind::Number ||
        std::from_chars(m.dropout.text.data(), end, dropout).ec != std::errc() || dropout != 0.0) {
      return refuse(data, "unsupported model option: dropout " + describe_json(m.dropout));
    }
  }
  if (is_true(m.byte_fallback)) return refuse(data, "unsupported model option: byte_fallback true");
  if (data.model_kind == ModelKind::BPE) {
    if (is_true(m.fuse_unk)) return refuse(data, "unsupported model option: fuse_unk true");
    if (is_nonempty_string(m.end_of_word_suffix)) {
      return refuse(data, "unsupported model option: end_of_word_suffix " + describe_json(m.end_of_word_suffix));
    }
    if (m.has_prefix && !m.prefix.empty()) {
      return refuse(data, "unsupported model option: continuing_subword_prefix \"" + m.prefix +
                              "\" for BPE");
    }
    data.ignore_merges = is_true(m.ignore_merges);
  }
  return true;
}

// The model and decoder sections as this system's writers give them: the
// model's keys in their order (the BPE layouts with an empty prefix and
// suffix), and the decoder of each layout (ByteLevel or none for BPE,
// WordPiece, none for Unigram). The library writes BPE and Unigram models
// otherwise (a null prefix and suffix, "byte_fallback" and "ignore_merges";
// "byte_fallback" after "vocab"), and WordPiece alike.
bool in_own_form(const ModelOptions& m, const DecoderPlan& decoder, ModelKind kind) {
  using Keys = std::vector<std::string>;
  const auto only = [&](DecoderStepKind step) {
    return decoder.present && decoder.steps.size() == 1 && decoder.steps[0].kind == step;
  };
  switch (kind) {
    case ModelKind::BPE:
      return m.keys == Keys{"type", "dropout", "unk_token", "continuing_subword_prefix",
                            "end_of_word_suffix", "fuse_unk", "vocab", "merges"} &&
             m.has_prefix && m.prefix.empty() && m.end_of_word_suffix.is_string() &&
             m.end_of_word_suffix.text.empty() && (!decoder.present || only(DecoderStepKind::ByteLevel));
    case ModelKind::WordPiece:
      return m.keys == Keys{"type", "unk_token", "continuing_subword_prefix", "max_input_chars_per_word", "vocab"} &&
             only(DecoderStepKind::WordPiece);
    case ModelKind::Unigram:
      return m.keys == Keys{"type", "unk_id", "byte_fallback", "vocab"} && !decoder.present;
  }
  return false;
}

// Added tokens not marked special are matched in text as the library
// matches them; those whose matching also eats white space or looks at word
// boundaries are refused.
bool judge_added_tokens(const std::unordered_map<std::string, AddedTokenFlags>& flags,
                        TokenizerData& data) {
  std::vector<std::pair<std::string, uint32_t>> matched;
  for (const auto& [content, id] : data.added_tokens) {
    const AddedTokenFlags& f = flags.at(content);
    if (f.special || content.empty()) continue;
    const char* option = f.lstrip ? "lstrip" : f.rstrip ? "rstrip" : f.single_word ? "single_word" : nullptr;
    if (option != nullptr) {
      return refuse(data, "unsupported added token: \"" + content + "\" with " + option);
    }
    data.matched_added_tokens.push_back({content, id, f.normalized});
  }
  // In file order is not needed; a fixed order keeps loads reproducible.
  std::sort(data.matched_added_tokens.begin(), data.matched_added_tokens.end(),
            [](const auto& a, const auto& b) { return a.content < b.content; });
  return true;
}

// True when the model is given nothing but tokens of its own vocabulary:
// byte-level pieces, with every byte's character a token.
bool meets_no_unknown(const TokenizerData& data) {
  if (data.pre_tokenizer_kind != PreTokenizerKind::ByteLevel) return false;
  for (const std::string& ch : build_byte_to_unicode_str(build_byte_to_unicode_cp())) {
    if (data.vocab.count(ch) == 0 || data.added_only_tokens.count(ch) != 0) return false;
  }
  return true;
}

// The model's tables, once its type and the pipeline are known. The
// library raises on a piece its model cannot encode when the unknown token
// its model names is none of its tokens, and refuses a Unigram "unk_id"
// that names no piece; rather than drop such text unsaid, the file is
// refused, naming the field. A BPE model without an unknown token is the
// library's choice: it drops what it cannot encode, and so does this
// system. This system's writers always name one of the file's tokens,
// except a WordPiece file trained with an empty unknown token, which keeps
// loading as it did.
bool judge_model_tables(const ModelOptions& m, TokenizerData& data) {
  const auto in_model = [&](const std::string& token) {
    return data.vocab.count(token) != 0 && data.added_only_tokens.count(token) == 0;
  };
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  // The library reads no BPE model without its merges.
  if (m.type == "BPE" && !m.has_merges) return fail("BPE model without \"merges\"");
  const std::string not_in_vocabulary = "model unk_token \"" + data.unk_token + "\" is not in the vocabulary";
  switch (data.model_kind) {
    case ModelKind::BPE:
      if (data.unk_token.empty() || in_model(data.unk_token) || meets_no_unknown(data)) return true;
      return fail(not_in_vocabulary);
    case ModelKind::WordPiece:
      if (data.unk_token.empty()) return data.own_form || fail("WordPiece model without unk_token");
      return in_model(data.unk_token) || fail(not_in_vocabulary);
    case ModelKind::Unigram: {
      if (!data.has_unk_id) {
        if (!m.unk_id.is_null()) return fail("model unk_id is not a whole number from 0 to 4294967295");
        return meets_no_unknown(data) || fail("Unigram model without unk_id");
      }
      size_t pieces = data.unigram_vocab.size();
      bool names_piece = data.unk_id < pieces;
      if (data.unigram_vocab.empty()) {
        for (const auto& [token, id] : data.vocab) {
          if (data.added_only_tokens.count(token) != 0) continue;
          ++pieces;
          names_piece = names_piece || id == data.unk_id;
        }
      }
      return names_piece || fail("model unk_id " + std::to_string(data.unk_id) +
                                 " is beyond the vocabulary of " + std::to_string(pieces) + " pieces");
    }
  }
  return true;
}

}  // namespace

bool parse_tokenizer_json_content(const std::string& content, TokenizerData& data) {
  const std::string_view text(content);
  size_t pos = 0;
  skip_space(text, pos);
  if (!at(text, pos, '{')) return explain_refusal(text, pos, data);
  ModelOptions model_options;
  std::vector<AddedTokenEntry> added_entries;
  // An absent section is read as null, as the library reads it.
  JsonValue normalizer;
  JsonValue pre_tokenizer;
  JsonValue post_processor;
  JsonValue decoder;
  const bool ok = read_object(text, pos, [&](const std::string& key) {
    if (key == "model") return read_model(text, pos, data, model_options);
    if (key == "added_tokens") {
      if (!at(text, pos, '[')) return refuse_member(text, pos, "\"added_tokens\" must be a list", data);
      size_t position = 0;
      return read_array(text, pos, [&] {
        const size_t here = position++;
        if (at(text, pos, '{')) return read_added_token(text, pos, here, data, added_entries);
        return json_skip_value(text, pos);
      });
    }
    if (key == "version") {
      JsonValue version;
      if (!json_read_value(text, pos, version)) return false;
      if (version.is_string() && version.text == "1.0") return true;
      data.error = "unknown version " + describe_json(version) + " (only \"1.0\" is read)";
      return false;
    }
    if (key == "truncation" || key == "padding") {
      JsonValue section;
      if (!json_read_value(text, pos, section)) return false;
      std::vector<std::string>& unapplied = data.unapplied_sections;
      if (!section.is_null() && std::find(unapplied.begin(), unapplied.end(), key) == unapplied.end()) {
        unapplied.push_back(key);
      }
      return true;
    }
    if (key == "normalizer") return json_read_value(text, pos, normalizer);
    if (key == "pre_tokenizer") return json_read_value(text, pos, pre_tokenizer);
    if (key == "post_processor") return json_read_value(text, pos, post_processor);
    if (key == "decoder") return json_read_value(text, pos, decoder);
    return json_skip_value(text, pos);
  });
  if (!ok) return explain_refusal(text, pos, data);
  skip_space(text, pos);
  if (pos < text.size()) {
    data.error = "text after the closing brace at byte " + std::to_string(pos);
    return false;
  }
  const size_t invalid = first_invalid_utf8(text);
  if (invalid < text.size()) {
    data.error = "not valid UTF-8 at byte " + std::to_string(invalid);
    return false;
  }
  if (!judge_model_fields(model_options, data)) return false;
  // A BPE model with a subword prefix joins its merges otherwise; it is
  // refused below in any case.
  const bool prefixed = model_options.has_prefix && !model_options.prefix.empty();
  if (data.model_kind == ModelKind::BPE && !prefixed && !check_merge_tokens(data)) return false;
  std::unordered_map<uint32_t, const std::string*> model_ids;
  if (!map_model_ids(data, model_ids)) return false;
  const uint64_t model_size = data.unigram_vocab.empty() ? data.vocab.size() : data.unigram_vocab.size();
  std::unordered_map<std::string, AddedTokenFlags> added_flags;
  if (!number_added_tokens(added_entries, model_size, model_ids, data, added_flags)) return false;
  for (const auto& [token, id] : data.added_tokens) {
    if (data.vocab.count(token) == 0) data.added_only_tokens.insert(token);
  }
  for (const auto& [token, id] : data.added_tokens) data.vocab.insert_or_assign(token, id);
  if (data.vocab.empty()) {
    data.error = "no tokens in the model vocab or added_tokens";
    return false;
  }

  std::string unsupported;
  PreTokenizerPlan plan;
  if (!plan_normalizer(normalizer, data.normalizer_steps, unsupported) ||
      !plan_pre_tokenizer(pre_tokenizer, plan, unsupported) ||
      !check_post_processor(post_processor, unsupported)) {
    return refuse(data, std::move(unsupported));
  }
  data.has_pre_tokenizer_steps = true;
  data.pre_tokenizer_steps = std::move(plan.steps);
  data.pre_tokenizer_kind = plan.byte_level ? PreTokenizerKind::ByteLevel : PreTokenizerKind::Whitespace;
  data.byte_level_without_use_regex = plan.byte_level_without_use_regex;
  data.has_decoder_plan = true;
  plan_decoder(decoder, data.decoder);
  data.own_form = in_own_form(model_options, data.decoder, data.model_kind);
  return judge_model(model_options, data) && judge_added_tokens(added_flags, data) &&
         judge_model_tables(model_options, data);
}

}  // namespace detail
}  // namespace vornix::tokenize
