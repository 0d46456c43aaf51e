#pragma once
// What the jobs say about an exception caught at the top of one of their
// threads. The jobs report failures by message and status, never by an
// exception; what the standard library throws (running out of memory above
// all) is caught where a thread's work starts and becomes the job's failure
// message, so that the other threads are stopped and joined and the caller
// gets its status instead of an abort.

#include <concepts>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

// Call only inside a catch block. `describe()` says what the thread was
// doing ("reading input file: " + its name, say). The message is "out of
// memory while " + that for an allocation failure (std::bad_alloc, or
// std::length_error: a size beyond what memory can hold), "unexpected
// failure while " + that + ": " + the exception's text for anything else.
// Never throws: when even this text cannot be made, it is empty and the
// job's own fallback message stands.
template <typename Describe>
  requires std::invocable<const Describe&>
std::string caught_failure_message(const Describe& describe) noexcept {
  try {
    const std::string doing = describe();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return "out of memory while " + doing;
    } catch (const std::length_error&) {
      return "out of memory while " + doing;
    } catch (const std::exception& e) {
      return "unexpected failure while " + doing + ": " + e.what();
    } catch (...) {
      return "unexpected failure while " + doing;
    }
  } catch (...) {
    return std::string();
  }
}

inline std::string caught_failure_message(std::string_view doing) noexcept {
  return caught_failure_message([doing] { return std::string(doing); });
}

// Whether `message` is one of the above for an allocation failure, or a
// reader's own "out of memory while reading input file: ..." (a decoder
// that could not get its memory): the Python calls raise MemoryError for it.
inline bool says_out_of_memory(std::string_view message) noexcept {
  return message.starts_with("out of memory while ");
}

// `make()`, or "" when making the text throws (memory is short): for a
// failure message built inside a catch block, where nothing may be thrown.
template <typename Make>
  requires std::invocable<const Make&>
std::string text_or_empty(const Make& make) noexcept {
  try {
    return make();
  } catch (...) {
    return std::string();
  }
}
