#pragma once
// Reader of ".env" settings files: KEY=VALUE lines.

#include <string>
#include <unordered_map>

// The KEY=VALUE pairs of the file at `path`. Lines are split at LF (a CR
// before it dropped; a UTF-8 byte-order mark removed from the first line
// only) and trimmed; empty lines, lines starting with "#" and lines without
// "=" are ignored. The key and the value are the trimmed text before and
// after the first "="; one pair of matching enclosing quotes (double or
// single) is removed from the value and nothing else is interpreted. A later
// key replaces an earlier one. Never fails: an unreadable file gives an empty
// map, a read error part-way keeps the pairs read before it.
std::unordered_map<std::string, std::string> read_env_file(const std::string& path);

// True when `path` opens as a settings file: readable, and not a folder. A
// file the user names must pass it, or a mistyped name would run the job on
// the defaults.
bool env_file_opens(const std::string& path);

// `text` without leading and trailing space, tab, LF, VT, FF and CR.
std::string trim_copy(const std::string& text);
