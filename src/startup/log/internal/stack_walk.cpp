// The library's own paths and the reading of a frame's path. The build
// gives both paths, so that nothing here depends on where this file lies.
#include "startup/log/internal/stack_walk.hpp"

#if !defined(STARTUP_LOG_SOURCES) || !defined(STARTUP_INSTALLED_LOG_HEADERS)
#error "the build gives the folders of the library's sources and installed headers"
#endif

namespace startup::log::internal {

std::string_view PackagePath() { return STARTUP_LOG_SOURCES; }

std::string_view sourcePath(std::string_view file) {
  const std::size_t joint = file.rfind("//");
  if (joint != std::string_view::npos) return file.substr(joint + 1);
  while (file.starts_with("./")) file.remove_prefix(2);
  return file;
}

std::string_view InstalledHeadersPath() { return STARTUP_INSTALLED_LOG_HEADERS; }

bool isLibraryPath(std::string_view path) {
  return path.find(PackagePath()) != std::string_view::npos ||
         path.find(InstalledHeadersPath()) != std::string_view::npos;
}

bool matchFilters(std::string_view path, const std::vector<std::string>& filters) {
  for (const auto& f : filters) {
    if (!f.empty() && path.find(f) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace startup::log::internal
