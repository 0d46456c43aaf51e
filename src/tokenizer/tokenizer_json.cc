#include "tokenizer/tokenizer_json.h"

namespace vornix::tokenize {

std::string read_file_all(const std::string&) { return {}; }

namespace detail {

bool json_match_literal(std::string_view, size_t&, std::string_view) { return false; }
bool json_read_string(std::string_view, size_t&, std::string&) { return false; }
bool json_skip_value(std::string_view, size_t&) { return false; }
bool parse_tokenizer_json_content(const std::string&, TokenizerData&) { return false; }

}  // namespace detail
}  // namespace vornix::tokenize
