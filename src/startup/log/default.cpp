#include "startup/log/default.hpp"

#include "startup/log/target_console.hpp"

namespace startup::log {

Logger& Default() {
  // The colour decision comes first; the logger is never destroyed, since
  // its dispatcher may be running while the process ends.
  static Logger* logger = [] {
    DefaultColorMode();
    return NewLogger().release();
  }();
  return *logger;
}

}  // namespace startup::log
