/*
 * Reads each object of an added-token list into an entry, then gives every entry its id.
 * read_added_token runs once per list element. It appends an entry only when the object has
 * content, a 32-bit id and all five flags as true or false. number_added_tokens walks those
 * entries in file order and writes ids, renumberings and flag sets into the shared TokenizerData.
 * It also fills a flag map keyed by content, alongside data.added_tokens.
 */
#include "tokenizer/tokenizer_json_added_tokens.h"

#include <utility>

#include "tokenizer/json_scan.h"
#include "tokenizer/tokenizer_json_refusal.h"

namespace vornix::tokenize::detail {
namespace {

// A flag of an added token: true or false. Any other value names the flag
// in `bad` (the token is named once its object is read).
bool read_flag(std::string_view text, size_t& pos, const char* name, bool& flag, const char*& bad) {
  // Matching "true" sets the flag. Otherwise the flag stays false and "false" is tried, so a value
  // that is neither also leaves it false.
  flag = json_match_literal(text, pos, "true");
  if (flag || json_match_literal(text, pos, "false")) return true;
  // Only the first bad flag is kept, so the message names the earliest one. The value is still
  // skipped so the object can be read to its end.
  if (bad == nullptr) bad = name;
  return json_skip_value(text, pos);
}

}  // namespace

bool read_added_token(std::string_view text, size_t& pos, size_t position, TokenizerData& data,
                      std::vector<AddedTokenEntry>& entries) {
  AddedTokenEntry entry;
  bool have_id = false;
  bool have_content = false;
  bool bad_id = false;
  // bad_id and bad_flag put off the error until the whole object is read, so the message can quote
  // the token's content whatever the key order.
  const char* bad_flag = nullptr;
  AddedTokenFlags& f = entry.flags;
  // The library reads no added token without each of its flags.
  struct Flag {
    const char* name;
    bool* value;
    bool seen = false;
  };
  // seen is set even when the value is bad, so a flag that is present but not a boolean is
  // reported as bad, not as missing.
  Flag flags[] = {{"special", &f.special}, {"lstrip", &f.lstrip}, {"rstrip", &f.rstrip},
                  {"single_word", &f.single_word}, {"normalized", &f.normalized}};
  const bool ok = read_object(text, pos, [&](const std::string& key) {
    if (key == "id") {
      // A well-formed id sets have_id, but bad_id is never cleared once set, so a bad value under
      // any repeated "id" key fails the token.
      if (read_whole_id(text, pos, entry.id)) return have_id = true;
      // Named once the object is read: its content may come later.
      return bad_id = json_skip_value(text, pos);
    }
    if (key == "content") return have_content = json_read_string(text, pos, entry.content);
    for (Flag& flag : flags) {
      if (key != flag.name) continue;
      flag.seen = true;
      return read_flag(text, pos, flag.name, *flag.value, bad_flag);
    }
    return json_skip_value(text, pos);
  });
  // A malformed object fails here with the scanner's own error, before any of the checks below.
  if (!ok) return false;
  const std::string named = "added token \"" + entry.content + "\"";
  const auto fail = [&](std::string why) {
    data.error = std::move(why);
    return false;
  };
  // The checks run in a fixed order, with missing content first, because the later messages quote
  // the content.
  if (!have_content) return fail("added token at position " + std::to_string(position) + " without \"content\"");
  if (!check_utf8(entry.content, "added token", data)) return false;
  if (bad_id) return fail("added token id of \"" + entry.content + "\" is not a whole number from 0 to 4294967295");
  if (!have_id) return fail("added token at position " + std::to_string(position) + " without \"id\"");
  if (bad_flag != nullptr) return fail(named + ": " + bad_flag + " is not true or false");
  for (const Flag& flag : flags) {
    if (!flag.seen) return fail(named + " without \"" + flag.name + "\"");
  }
  // Only an entry that passes every check is kept. Its written id is compared with the given one
  // later, in number_added_tokens.
  entries.push_back(std::move(entry));
  return true;
}

bool number_added_tokens(std::vector<AddedTokenEntry>& entries, uint64_t model_size,
                         const std::unordered_map<uint32_t, const std::string*>& model_ids,
                         TokenizerData& data, std::unordered_map<std::string, AddedTokenFlags>& flags) {
  // Fresh ids start right after the model's vocabulary. With model_size 5, the first new content
  // takes 5 and the next takes 6.
  uint64_t next_id = model_size;
  for (AddedTokenEntry& entry : entries) {
    uint32_t id = 0;
    const auto given = data.added_tokens.find(entry.content);
    const auto in_vocab = data.vocab.find(entry.content);
    // An earlier object with the same content already gave it an id, so a repeated content keeps
    // that id. Its flags below still replace the earlier ones.
    if (given != data.added_tokens.end()) {
      id = given->second;
    } else if (in_vocab != data.vocab.end()) {
      id = in_vocab->second;
    } else if (entry.content.empty()) {
      // An empty content takes no id and no flags, and is left out of every map.
      continue;
    } else {
      // The range test comes first, so next_id is narrowed to 32 bits only when it fits. Example:
      // vocabulary ids 0,1,2,3,6 give model_size 5. The first new token takes 5; the second would
      // take 6, which a vocabulary token holds, so loading fails.
      const auto taken = next_id > UINT32_MAX ? model_ids.end() : model_ids.find(static_cast<uint32_t>(next_id));
      if (next_id > UINT32_MAX || taken != model_ids.end()) {
        data.error = "added token \"" + entry.content + "\" takes id " + std::to_string(next_id) +
                     (taken != model_ids.end() ? ", which the vocabulary gives \"" + *taken->second + "\""
                                               : ", past the largest id");
        return false;
      }
      id = static_cast<uint32_t>(next_id++);
    }
    // A written id that differs from the given one is recorded, not failed.
    if (id != entry.id) {
      data.renumbered_added_tokens.push_back({entry.content, entry.id, id});
    }
    const AddedTokenFlags& f = entry.flags;
    // Each object inserts or erases, so the last object for a content decides whether it is in
    // both sets.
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
    // The content is moved last, after every other use of it in this pass of the loop.
    data.added_tokens.insert_or_assign(std::move(entry.content), id);
  }
  return true;
}

}  // namespace vornix::tokenize::detail
