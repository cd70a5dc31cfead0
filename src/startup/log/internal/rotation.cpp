/*
 * Compares names before sizes, so a changed name gives Date even when the file has outgrown
 * maxBytes.
 */
#include "startup/log/internal/rotation.hpp"

namespace startup::log::internal {

Switch dueSwitch(std::string_view name, std::string_view openedFile, std::int64_t bytes, std::int64_t maxBytes) {
  if (name != openedFile) return Switch::Date;
  return bytes > maxBytes ? Switch::Size : Switch::None;
}

}  // namespace startup::log::internal
