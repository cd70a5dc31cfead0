/*
 * Appends the text of a double, or of the exception being handled, rethrown to learn its type, to
 * out.
 */
#include "startup/base/sprint.hpp"

#include <cmath>
#include <exception>

namespace startup::base::detail {

void appendDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[32];
  // The shortest form takes at most 24 characters, so buf has room.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void appendCurrentException(std::string& out) {
  try {
    throw;
  } catch (const std::exception& e) {
    out += e.what();
  } catch (...) {
    out += "unknown exception";
  }
}

}  // namespace startup::base::detail
