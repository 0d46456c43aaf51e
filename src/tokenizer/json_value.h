#pragma once
// A small JSON value tree, for the few sections of a tokenizer file that
// describe behaviour ("normalizer", "pre_tokenizer", "post_processor",
// "decoder") and are read whole before they are judged. The vocabulary is
// never read this way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::tokenize {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  // An array's elements, or an object's member values with their names in
  // `keys` (in file order; two vectors, as a member pair could not hold the
  // type being defined).
  std::vector<JsonValue> items;
  std::vector<std::string> keys;

  // The last member named `key` of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;
  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
};

// A short rendering of `value` for messages: strings quoted, containers
// abridged past `max_chars`.
std::string describe_json(const JsonValue& value, size_t max_chars = 80);

namespace detail {
// Reads one value at `pos` (white space before it skipped) into `out`, with
// the reader's leniency (a comma before a closing bracket or brace). False
// on malformed input or nesting deeper than a few dozen levels.
bool json_read_value(std::string_view text, size_t& pos, JsonValue& out);
}  // namespace detail

}  // namespace vornix::tokenize
