// Loggers for tests: the console target replaced by the given targets.
#pragma once

#include <memory>
#include <string_view>

#include "log/logger.hpp"

namespace startup::testing {

inline std::unique_ptr<log::Logger> QuietLogger(std::initializer_list<log::TargetPtr> targets,
                                                std::string_view category = "app") {
  auto l = log::NewLogger({category});
  l->Close();
  l->Core().Targets.clear();
  l->AddTarget(targets);
  return l;
}

}  // namespace startup::testing
