/*
 * Looks a level's number up in a table indexed 0 to 6; numbers outside it take the nearest end's
 * severity.
 */
#include "startup/log/internal/severity.hpp"

#include <array>

namespace startup::log::internal {

int SyslogSeverity(const Level& level) {
  static constexpr std::array<int, 7> kSeverity{2, 3, 4, 5, 6, 6, 7};
  const int n = level.Int();
  if (n < 0) return kSeverity.front();
  if (n >= static_cast<int>(kSeverity.size())) return kSeverity.back();
  return kSeverity[static_cast<std::size_t>(n)];
}

}  // namespace startup::log::internal
