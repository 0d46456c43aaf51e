#pragma once
// Reader of ".env" settings files: KEY=VALUE lines.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The KEY=VALUE pairs of the file at `path`. Lines are split at LF (a CR
// before it dropped; a UTF-8 byte-order mark removed from the first line
// only) and trimmed; empty lines, lines starting with "#" and lines without
// "=" are ignored. The key and the value are the trimmed text before and
// after the first "="; one pair of matching enclosing quotes (double or
// single) is removed from the value and nothing else is interpreted. A later
// key replaces an earlier one. Never fails: an unreadable file gives an empty
// map, a read error part-way keeps the pairs read before it.
std::unordered_map<std::string, std::string> read_env_file(const std::string& path);

// One line of a settings file that is read other than its writer likely
// meant: `text` is "PATH:LINE: " and what the line holds and how it is read.
struct EnvWarning {
  uint64_t line = 0;
  std::string text;
};

// A settings file as read_env_file reads it, with the line each value came
// from and warnings for what the format reads otherwise than a shell would:
// a line with no "=" (ignored), an empty key or a key holding a blank (such
// as "export KEY", which no setting reads), a value that opens a quote it
// does not close, and an unquoted value holding " #" (no inline comments).
// The values are exactly read_env_file's.
struct EnvFile {
  std::string path;
  std::unordered_map<std::string, std::string> values;
  std::unordered_map<std::string, uint64_t> lines;  // 1-based, of each value
  std::vector<EnvWarning> warnings;                  // in line order
};

EnvFile read_env_settings(const std::string& path);

// "PATH:LINE" of the line that gave `key` its value; the path alone for a
// key the file does not hold.
std::string env_value_place(const EnvFile& file, const std::string& key);

// True when `path` opens as a settings file: readable, and not a folder. A
// file the user names must pass it, or a mistyped name would run the job on
// the defaults.
bool env_file_opens(const std::string& path);

// `text` without leading and trailing space, tab, LF, VT, FF and CR.
std::string trim_copy(const std::string& text);
