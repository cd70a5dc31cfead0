#include "startup/log/emojis.hpp"

#include <array>

namespace startup::log {

namespace {

constexpr std::array<std::string_view, 7> kLevelEmojis = {
    "\xF0\x9F\x92\x80",          // U+1F480 skull
    "\xE2\x9D\x8C",              // U+274C cross mark
    "\xF0\x9F\x9F\xA1",          // U+1F7E1 yellow circle
    "\xE2\x9C\x85",              // U+2705 check mark
    "\xF0\x9F\x92\xAC",          // U+1F4AC speech balloon
    "\xE2\x8C\x9B\xEF\xB8\x8F",  // U+231B hourglass, U+FE0F emoji presentation
    "\xF0\x9F\x90\x9B",          // U+1F41B bug
};

}  // namespace

std::string_view GetLevelEmoji(const Level& level) {
  int n = level.Int();
  return n >= 0 && n < static_cast<int>(kLevelEmojis.size()) ? kLevelEmojis[static_cast<std::size_t>(n)]
                                                             : std::string_view();
}

}  // namespace startup::log
