/*
 * Wraps text in a colour's escape sequences unless colour is off, which a colour's own noColor
 * decides first and, failing that, one process-wide answer drawn from the environment and standard
 * output.
 */
#include "startup/color/color.hpp"

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdlib>
#include <cstring>

namespace startup::color {

namespace {

constexpr char kEscape = '\x1b';

// A terminal answers the request for its attributes; a file, a pipe or a
// closed descriptor does not. The request only reads.
bool isTerminal(int fd) {
  termios t;
  return ioctl(fd, TCGETS, &t) == 0;
}

bool decideNoColor() {
  if (noColorExists()) return true;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return true;
  return !isTerminal(1);
}

}  // namespace

bool noColorExists() { return std::getenv("NO_COLOR") != nullptr; }

bool DefaultNoColor() {
  // A local static is set once even with several threads calling; later changes of the environment
  // leave the answer as it is.
  static const bool decided = decideNoColor();
  return decided;
}

std::string Color::sequence() const {
  std::string s;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) s += ';';
    s += std::to_string(params[i]);
  }
  return s;
}

// Attributes 1 and 31 give ESC "[1;31m".
std::string Color::format() const {
  std::string s(1, kEscape);
  s += '[';
  s += sequence();
  s += 'm';
  return s;
}

// Parameter 0 clears all attributes, so an outer colour around wrapped text ends here too.
std::string Color::unformat() const { return std::string{kEscape, '[', '0', 'm'}; }

bool Color::isNoColorSet() const { return noColor.has_value() ? *noColor : DefaultNoColor(); }

std::string Color::wrap(std::string_view text) const {
  if (isNoColorSet()) return std::string(text);
  std::string s = format();
  s += text;
  s += unformat();
  return s;
}

}  // namespace startup::color
