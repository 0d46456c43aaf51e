/*
 * Keeps a run's completion list: a first line "signature=" plus the run's settings signature, a
 * column comment, then one tab-separated record per finished input (quoted id, size, mtime, docs,
 * skipped, tokens). init_completion_records reads the list into a map keyed by completion_key and
 * decides whether it is kept, restarted or blocks the run. It then has settle_completion_list
 * rewrite it or cut a torn last line inside the held folder. During the run,
 * completion_is_reusable matches inputs against the map and append_record_at adds one synced line
 * per finished input under a mutex; the two check functions compare the map with the current
 * inputs.
 */
#include "tokenize/completion_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "input/http_url.h"
#include "input/input_entry.h"
#include "tokenize/fd_io.h"
#include "tokenize/run_signature.h"
#include "tokenizer/file_write.h"
#include "tokenizer/utf8.h"

namespace vornix::tokenize {

namespace {

// Column names only: every line starting with '#' is skipped when the list is read.
constexpr const char* kCommentLine = "# path size mtime docs skipped tokens\n";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_blanks(std::string_view line, size_t& pos) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
}

// A decimal number after optional blanks and one sign; the digits end at the
// first other byte. A minus is taken only when `negative_ok`.
bool read_number(std::string_view line, size_t& pos, bool negative_ok, uint64_t& magnitude,
                 bool& negative) {
  skip_blanks(line, pos);
  negative = false;
  if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
    negative = line[pos] == '-';
    if (negative && !negative_ok) return false;
    ++pos;
  }
  const size_t first = pos;
  uint64_t value = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(line[pos] - '0');
    // Stops before value*10 + digit passes UINT64_MAX: "18446744073709551615" is read, but
    // "18446744073709551616" fails on its last digit, since 1844674407370955161 exceeds
    // (UINT64_MAX - 6) / 10.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++pos;
  }
  magnitude = value;
  // True only when at least one digit followed the blanks and sign, so a lone sign or an empty
  // field fails.
  return pos > first;
}

bool read_u64(std::string_view line, size_t& pos, uint64_t& out) {
  bool negative = false;
  return read_number(line, pos, false, out, negative);
}

bool read_i64(std::string_view line, size_t& pos, int64_t& out) {
  uint64_t magnitude = 0;
  bool negative = false;
  if (!read_number(line, pos, true, magnitude, negative)) return false;
  // A negative magnitude may reach 2^63, one more than the positive limit, so -9223372036854775808
  // is read while 9223372036854775808 fails.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool read_id(std::string_view line, size_t& pos, std::string& id) {
  skip_blanks(line, pos);
  id.clear();
  if (pos >= line.size()) return false;
  // An unquoted id ends at the next blank; quote_completion_id always writes the quoted form, the
  // one that can hold blanks.
  if (line[pos] != '"') {
    while (pos < line.size() && !is_blank(line[pos])) id += line[pos++];
    return true;
  }
  for (++pos; pos < line.size(); ++pos) {
    // A backslash takes the next byte literally, undoing quote_completion_id, so the stored text
    // "a\"b" reads back as a"b.
    if (line[pos] == '\\' && pos + 1 < line.size()) {
      id += line[++pos];
    } else if (line[pos] == '"') {
      ++pos;
      return true;
    } else {
      id += line[pos];
    }
  }
  return false;  // no closing quote
}

// The last path component only, because the list is opened by name relative to a held folder's
// descriptor.
std::string name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// False with the reason in errno.
bool cut_file(int dir_fd, const std::string& name, uint64_t size) {
  // With O_NOFOLLOW the open fails when the name is a symbolic link, so the cut applies only to
  // the list file itself.
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fdatasync(fd) == 0;
  // errno is kept across close so the caller's message reports the failing open, truncate or sync.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// The rest of a list whose first line was not ours: does it hold a line
// that may be a record?
bool has_record_lines(std::ifstream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines and '#' lines do not count, so a foreign first line followed only by comments
    // lets the list be restarted instead of stopping the run.
    if (!line.empty() && line[0] != '#') return true;
  }
  return false;
}

bool restart_list(int dir_fd, const std::string& list_path, const std::string& signature,
                  std::string& err) {
  OutputFile out;
  // The new list holds only the signature and comment lines; records are appended later, one per
  // finished input.
  if (!out.open_in(dir_fd, name_of(list_path))) {
    err = "failed to initialize completion list: " + list_path + system_reason(errno);
    return false;
  }
  out.write("signature=" + signature + "\n");
  out.write(kCommentLine);
  if (!out.commit()) {
    err = "failed to flush completion list: " + list_path + system_reason(errno);
    return false;
  }
  return true;
}


}  // namespace

std::string completion_key(const std::string& id) {
  // Credentials are removed before normalizing, so spellings of one URL that differ only in user
  // info share one key.
  return normalize_path_for_compare(redact_url_userinfo(id));
}

std::string quote_completion_id(const std::string& id) {
  std::string out = "\"";
  for (const char c : id) {
    // Only quote and backslash are escaped, exactly what read_id undoes; tabs and other bytes are
    // written as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Field order matches kCommentLine and parse_completion_record; the id is written without URL
// credentials.
std::string format_completion_record(const FileTask& task, const PartResult& result) {
  return quote_completion_id(redact_url_userinfo(task.id)) + "\t" + std::to_string(task.size) +
         "\t" + std::to_string(task.mtime) + "\t" + std::to_string(result.docs) + "\t" +
         std::to_string(result.skipped) + "\t" + std::to_string(result.tokens) + "\n";
}

bool parse_completion_record(std::string_view line, std::string& id, CompletionRecord& record) {
  CompletionRecord r;
  size_t pos = 0;
  // Fields are read in the order written; text after the sixth field is not checked.
  if (!read_id(line, pos, id) || !read_u64(line, pos, r.size) || !read_i64(line, pos, r.mtime) ||
      !read_u64(line, pos, r.docs) || !read_u64(line, pos, r.skipped) ||
      !read_u64(line, pos, r.tokens)) {
    return false;
  }
  r.valid = true;
  record = r;
  return true;
}

namespace detail {

bool read_completion_records(const std::string& list_path, const std::string& signature,
                             bool resume, uint64_t shard_ids_present, CompletionMap& completions,
                             CompletionListInfo& info, std::string& err) {
  namespace fs = std::filesystem;
  completions.clear();
  info = CompletionListInfo{};
  // Starts from an empty map and a pending rewrite, so every path that does not keep the list ends
  // with it restarted.
  info.rewrite = true;

  const std::string expected = "signature=" + signature;
  bool have_list = false;
  std::error_code ec;
  if (resume && fs::exists(list_path, ec)) {
    std::ifstream in(list_path, std::ios::binary);
    if (!in) {
      err = "failed to open completion list: " + list_path;
      return false;
    }
    std::string line;
    if (std::getline(in, line)) {
      have_list = true;
      std::string first = line;
      // The CR is dropped for the comparison only; line keeps it, so the byte count below matches
      // the file.
      if (!first.empty() && first.back() == '\r') first.pop_back();
      if (first != expected &&
          !(starts_with(first, "signature=") && same_run_signature(first.substr(10), signature))) {
        // A different signature stops the run only when records follow; with none, control falls
        // to the end and the list is restarted with the new signature.
        if (has_record_lines(in)) {
          const std::string before = starts_with(first, "signature=") ? first.substr(10) : first;
          err = "completion list was written with other settings: " +
                describe_signature_change(before, signature) +
                "; a run without resume starts afresh and removes the old shards: " + list_path;
          return false;
        }
      } else if (in.eof()) {
        // A signature line without its line feed: rewritten whole, so that
        // no record joins it. There is nothing after it to keep.
        info.kept = true;
        return true;
      } else {
        // Offsets of complete lines, so that a torn last line can be cut.
        uint64_t complete_bytes = line.size() + 1;
        std::string id;
        while (std::getline(in, line)) {
          if (in.eof()) {  // no line feed: the append was cut short
            info.torn_line_cut = true;
            break;
          }
          // Counts the raw line, CR included, plus its line feed, so complete_bytes ends just past
          // the last whole line: a 20-byte signature line and two 30-byte records give 21 + 31 +
          // 31 = 83.
          complete_bytes += line.size() + 1;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.empty() || line[0] == '#') continue;
          CompletionRecord record;
          if (!parse_completion_record(line, id, record) ||
              record.tokens > UINT64_MAX - info.recorded_tokens) {
            ++info.unreadable_lines;
            continue;
          }
          ++info.record_lines;
          info.recorded_tokens += record.tokens;
          // A repeated id replaces the earlier record, so the last line for an input wins; info
          // keeps only the first repeated id.
          const bool added = completions.insert_or_assign(completion_key(id), record).second;
          if (!added && info.repeated_id.empty()) info.repeated_id = id;
        }
        info.kept = true;
        info.rewrite = false;
        info.complete_bytes = complete_bytes;
        return true;
      }
    }
  }
  // Shard ids with no list to account for them stop a resuming run; an absent or empty list with
  // no shard ids just leads to a fresh list.
  if (resume && !have_list && shard_ids_present > 0) {
    err = "the shards hold " + std::to_string(shard_ids_present) +
          " ids but the completion list is missing or empty; a run without resume starts "
          "afresh and removes them: " + list_path;
    return false;
  }
  completions.clear();
  return true;
}

bool settle_completion_list(const HeldFolder& folder, const std::string& list_path,
                            const std::string& signature, const CompletionListInfo& info,
                            std::string& err) {
  // A rewrite replaces the whole list; otherwise the file is only shortened, to the end of its
  // last complete line, when that line was torn.
  if (info.rewrite) {
    if (!restart_list(folder.fd, list_path, signature, err)) return false;
  } else if (info.torn_line_cut && !cut_file(folder.fd, name_of(list_path), info.complete_bytes)) {
    err = "failed to cut the torn last line of completion list: " + list_path +
          system_reason(errno);
    return false;
  }
  // Once the list is in place, what killed writers of it left goes.
  remove_stale_output_temps_in(folder.fd, name_of(list_path));
  return true;
}

bool init_completion_records(const std::string& list_path, const std::string& signature,
                             bool resume, uint64_t shard_ids_present, CompletionMap& completions,
                             CompletionListInfo& info, std::string& err) {
  if (!read_completion_records(list_path, signature, resume, shard_ids_present, completions, info,
                               err)) {
    return false;
  }
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(list_path).parent_path();
  std::error_code ec;
  // Parent folders are made before the folder is held, so a new output directory works; a bare
  // file name uses the current directory.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    err = "failed to create completion dir: " + parent.string() + system_reason(ec.value());
    return false;
  }
  HeldFolder folder;
  return hold_job_folder(parent.empty() ? "." : parent.string(), false, folder, err) &&
         settle_completion_list(folder, list_path, signature, info, err);
}

bool completion_is_reusable(const FileTask& task, const CompletionMap& completions,
                            PartResult& result) {
  const auto it = completions.find(completion_key(task.id));
  if (it == completions.end()) return false;
  const CompletionRecord& r = it->second;
  // Size and mtime must both equal the record's; otherwise the result is left untouched and false
  // comes back.
  if (r.size != task.size || r.mtime != task.mtime) return false;
  result.docs = r.docs;
  result.skipped = r.skipped;
  result.tokens = r.tokens;
  result.reused = true;
  return true;
}

bool append_completion_record(const std::string& list_path, const FileTask& task,
                              const PartResult& result, std::mutex& list_mutex, std::string& err) {
  return append_record_at(AT_FDCWD, list_path, list_path, task, result, list_mutex, err);
}

bool append_completion_record(const HeldFolder& folder, const std::string& list_path,
                              const FileTask& task, const PartResult& result,
                              std::mutex& list_mutex, std::string& err) {
  return append_record_at(folder.fd, name_of(list_path), list_path, task, result, list_mutex, err);
}

bool append_record_at(int dir_fd, const std::string& name, const std::string& list_path,
                      const FileTask& task, const PartResult& result, std::mutex& list_mutex,
                      std::string& err) {
  // The lock keeps lines from two threads from interleaving, and keeps the size read below valid
  // for the truncate.
  std::lock_guard<std::mutex> lock(list_mutex);
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // fstat gives the size before the append, the length to cut back to if the write or sync fails.
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    err = "failed to append completion list: " + list_path + system_reason(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  const std::string line = format_completion_record(task, result);
  const bool ok = detail::write_all(fd, line.data(), line.size()) && ::fdatasync(fd) == 0;
  if (!ok) {
    err = "failed to flush completion list: " + list_path + system_reason(errno);
    // A part of the line must not stay: the next record would join it.
    (void)::ftruncate(fd, info.st_size);
  }
  ::close(fd);
  return ok;
}

bool check_recorded_inputs(const std::vector<FileTask>& tasks, const CompletionMap& completions,
                           std::string& err) {
  std::unordered_map<std::string, size_t> seen;
  for (const FileTask& task : tasks) {
    const std::string key = completion_key(task.id);
    // Two inputs whose ids give one completion key would share a record, so the second of them
    // stops the run.
    if (!seen.emplace(key, task.index).second) {
      err = "two inputs differ only in their URL credentials: " + redact_url_userinfo(task.id);
      return false;
    }
    const auto it = completions.find(key);
    if (it == completions.end()) continue;
    // Inputs without a record pass; a recorded one whose size or mtime changed stops the run.
    if (it->second.size != task.size || it->second.mtime != task.mtime) {
      err = "input changed since it was tokenized (its size or last-write time differs from "
            "its completion record); a run without resume starts afresh: " +
            redact_url_userinfo(task.id);
      return false;
    }
  }
  return true;
}

namespace {

// The local input that names the same file (device and inode) as the
// recorded path `recorded`, or nullptr.
const FileTask* task_naming_file(const std::vector<FileTask>& tasks, const std::string& recorded) {
  struct stat want {};
  // URLs and recorded paths that stat cannot read are never matched; only tasks without a
  // download_folder are compared, by device and inode.
  if (has_url_scheme(recorded) || ::stat(recorded.c_str(), &want) != 0) return nullptr;
  for (const FileTask& task : tasks) {
    struct stat st {};
    if (task.download_folder == nullptr && ::stat(task.local_path.c_str(), &st) == 0 &&
        st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
      return &task;
    }
  }
  return nullptr;
}

}  // namespace

bool check_records_have_inputs(const std::vector<FileTask>& tasks,
                               const CompletionMap& completions, std::string& err) {
  if (completions.empty()) return true;
  std::unordered_set<std::string> keys;
  for (const FileTask& task : tasks) keys.insert(completion_key(task.id));
  std::vector<std::string> missing;
  for (const auto& entry : completions) {
    // A record with zero tokens put no ids in the shards, so its input may be gone.
    if (entry.second.tokens > 0 && keys.count(entry.first) == 0) missing.push_back(entry.first);
  }
  if (missing.empty()) return true;
  std::sort(missing.begin(), missing.end());  // the same message on every run
  // A recorded file that an input names under another spelling (a list's
  // absolute paths, then a glob's relative ones): records match inputs by
  // spelling, since that is what the shards' order and "meta.json" follow,
  // so the resume still stops, but the message says what to change.
  for (const std::string& recorded : missing) {
    // The first missing path in sorted order that is the same file as a current input gets the
    // spelling hint.
    const FileTask* same = task_naming_file(tasks, recorded);
    if (same == nullptr) continue;
    err = "input recorded in the completion list as " + recorded +
          " is among the inputs as " + redact_url_userinfo(same->id) +
          ": records match inputs by their spelling, so name the inputs as the earlier run did "
          "(its list file or glob pattern), or a run without resume starts afresh";
    return false;
  }
  err = "input recorded in the completion list is no longer among the inputs (its ids are in "
        "the shards); a run without resume starts afresh: " + missing.front();
  // For example, three missing records report the first in sorted order and add " (and 2 more)".
  if (missing.size() > 1) err += " (and " + std::to_string(missing.size() - 1) + " more)";
  return false;
}

}  // namespace detail
}  // namespace vornix::tokenize
