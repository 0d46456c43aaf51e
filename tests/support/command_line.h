#pragma once
// An argument vector for command-line parsers: a program name followed by
// the given arguments, kept alive with the object.

#include <string>
#include <vector>

namespace vornix_test {

class CommandLine {
 public:
  explicit CommandLine(const std::vector<std::string>& args) : strings_{"program"} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (const std::string& s : strings_) pointers_.push_back(s.c_str());
    pointers_.push_back(nullptr);
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<const char*> pointers_;
};

}  // namespace vornix_test
