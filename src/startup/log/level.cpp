#include "startup/log/level.hpp"

#include <array>
#include <utility>

namespace startup::log {

namespace {

constexpr int kLevels = 7;

constexpr std::array<std::string_view, kLevels> kLevelNames = {"Fatal", "Error",    "Warn", "Okay",
                                                               "Info",  "Progress", "Debug"};

// Keyed by name, not by number.
constexpr std::array<std::pair<std::string_view, std::string_view>, kLevels> kLevelTags = {{
    {"Fatal", "FATAL"},
    {"Error", "ERROR"},
    {"Warn", " WARN"},
    {"Okay", " OKAY"},
    {"Info", " INFO"},
    {"Progress", "PROGR"},
    {"Debug", "DEBUG"},
}};

// The bracketed form of each tag, so that Tag() needs no allocation.
constexpr std::array<std::string_view, kLevels> kBracketedTags = {"[FATAL]", "[ERROR]", "[ WARN]", "[ OKAY]",
                                                                  "[ INFO]", "[PROGR]", "[DEBUG]"};

constexpr std::array<color::Attribute, kLevels> kLevelAttributes = {
    color::FgHiMagenta, color::FgHiRed,   color::FgHiYellow, color::FgHiGreen,
    color::FgHiWhite,   color::FgHiBlack, color::FgHiCyan,
};

bool inTable(int number) { return number >= 0 && number < kLevels; }

// Made on first use, after the colour decision, in the order Debug to
// Fatal; each colour keeps the "NO_COLOR" setting seen when it was made.
const std::array<color::Color, kLevels>& levelColors() {
  static const std::array<color::Color, kLevels> colors = [] {
    std::array<color::Color, kLevels> c;
    for (int n = kLevels - 1; n >= 0; --n)
      c[static_cast<std::size_t>(n)] = color::New(kLevelAttributes[static_cast<std::size_t>(n)]);
    return c;
  }();
  return colors;
}

}  // namespace

std::string_view levelName(int number) {
  return inTable(number) ? kLevelNames[static_cast<std::size_t>(number)] : "Unknown";
}

namespace {

// The position of a name in the tag table, or -1.
int tagIndex(std::string_view name) {
  for (std::size_t i = 0; i < kLevelTags.size(); ++i) {
    if (kLevelTags[i].first == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::string_view levelTag(std::string_view name) {
  int i = tagIndex(name);
  return i < 0 ? std::string_view() : kLevelTags[static_cast<std::size_t>(i)].second;
}

const color::Color* Level::Color() const {
  return inTable(number_) ? &levelColors()[static_cast<std::size_t>(number_)] : nullptr;
}

std::string_view Level::String() const { return levelName(number_); }

std::string_view Level::Tag() const {
  int i = tagIndex(String());
  return i < 0 ? std::string_view("[]") : kBracketedTags[static_cast<std::size_t>(i)];
}

}  // namespace startup::log
