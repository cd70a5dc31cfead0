// The library's own paths and the reading of a frame's path. Defined here,
// in the library's top folder, so that the path of this very file gives
// the folder of all its sources.
#include "startup/log/callstack.hpp"

#include "startup/log/internal/stack_walk.hpp"

namespace startup::log::internal {

std::string_view PackagePath() {
  static constexpr std::string_view file = __FILE__;
  static constexpr std::string_view dir = file.substr(0, file.rfind('/') + 1);
  return dir;
}

std::string_view sourcePath(std::string_view file) {
  const std::size_t joint = file.rfind("//");
  if (joint != std::string_view::npos) return file.substr(joint + 1);
  while (file.starts_with("./")) file.remove_prefix(2);
  return file;
}

std::string_view InstalledHeadersPath() {
#ifdef STARTUP_INSTALLED_LOG_HEADERS
  return STARTUP_INSTALLED_LOG_HEADERS;
#else
  return "include/startup/log/";
#endif
}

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
