/*
 * Compares the running interpreter's version text with a compiled version prefix.
 */
#include "python/python_version.h"

namespace vornix::python {

bool python_version_compatible(std::string_view compiled, std::string_view running) {
  if (running.substr(0, compiled.size()) != compiled) return false;
  if (running.size() == compiled.size()) return true;
  // Running is longer here, so this index exists.
  const char next = running[compiled.size()];
  return next < '0' || next > '9';
}

}  // namespace vornix::python
