// The emoji of each level, shown at the start of a line when a logger's
// Emoji setting is on.
#pragma once

#include <string_view>

#include "startup/log/level.hpp"

namespace startup::log {

// The level's emoji in UTF-8; empty for a number without one.
std::string_view GetLevelEmoji(const Level& level);

}  // namespace startup::log
