// Terminal colour: sets of select-graphic-rendition attributes, the escape
// sequences that wrap a text in them, and the decision, made once, whether
// colour is wanted at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/base/sprint.hpp"

namespace startup::color {

// One parameter of the select-graphic-rendition control sequence.
using Attribute = int;

inline constexpr Attribute Reset = 0;
inline constexpr Attribute Bold = 1;
inline constexpr Attribute FgRed = 31;
inline constexpr Attribute FgHiBlack = 90;
inline constexpr Attribute FgHiRed = 91;
inline constexpr Attribute FgHiGreen = 92;
inline constexpr Attribute FgHiYellow = 93;
inline constexpr Attribute FgHiBlue = 94;
inline constexpr Attribute FgHiMagenta = 95;
inline constexpr Attribute FgHiCyan = 96;
inline constexpr Attribute FgHiWhite = 97;

// True when colour is suppressed: decided on first use, once, from
// "NO_COLOR" being present, then "TERM" being exactly "dumb", then whether
// standard output answers the request for terminal attributes.
bool DefaultNoColor();

// Whether the environment variable "NO_COLOR" is present, whatever its value.
bool noColorExists();

class Color {
 public:
  // Appends attributes to params, in order.
  template <class... A>
  Color& Add(A... attributes) {
    (params.push_back(static_cast<Attribute>(attributes)), ...);
    return *this;
  }

  // A function that renders its values as base::Sprint does and wraps the result.
  auto SprintFunc() const {
    return [c = *this](const auto&... values) { return c.wrap(base::Sprint(values...)); };
  }

  // text, wrapped in format() and unformat() unless colour is suppressed.
  std::string wrap(std::string_view text) const;
  // ESC "[" sequence() "m".
  std::string format() const;
  // ESC "[0m", whatever params holds.
  std::string unformat() const;
  // The attributes in decimal, joined with ";".
  std::string sequence() const;
  // The colour's own noColor when present, otherwise DefaultNoColor().
  bool isNoColorSet() const;

  std::vector<Attribute> params;
  std::optional<bool> noColor;
};

// A new colour with the given attributes; noColor holds true when
// "NO_COLOR" is present at this moment, and is absent otherwise.
template <class... A>
Color New(A... attributes) {
  Color c;
  if (noColorExists()) c.noColor = true;
  c.Add(attributes...);
  return c;
}

}  // namespace startup::color
