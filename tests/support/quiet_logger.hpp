// Loggers for tests: the console target replaced by the given targets, and
// a short way to change a core's settings.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "startup/log/logger.hpp"

namespace startup::testing {

// Changes the settings of l's core; an open core is closed and opened again
// around the change.
inline void Configure(log::Logger& l, const std::function<void(log::CoreSettings&)>& change) {
  l.Core().Reconfigure([&](log::CoreSettings& s) {
    change(s);
    return true;
  });
}

// A logger, open, whose only targets are the given ones.
inline std::unique_ptr<log::Logger> QuietLogger(std::initializer_list<log::TargetPtr> targets,
                                                std::string_view category = "app") {
  auto l = log::NewLogger({category});
  Configure(*l, [&](log::CoreSettings& s) { s.Targets.assign(targets.begin(), targets.end()); });
  return l;
}

}  // namespace startup::testing
