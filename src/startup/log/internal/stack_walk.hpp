// Not API: part of the logging library's machinery, not installed.
// What both stack walks share: the state of one walk, the library's own
// paths, and how a frame's path is read and filtered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace startup::log::internal {

// The state of one GetCallStack walk, as its per-frame step sees it.
struct StackWalk {
  int skip;
  int frames;
  const std::vector<std::string>* filters;
  bool leaveOutLibrary;
  int position = 0;  // of the frame at hand
  int written = 0;
  std::string text;
};

// A text that occurs in the source path of every file of the logging
// library, so that its frames can be left out: the folder of its sources
// relative to the source tree ("src/startup/log/"), as the build gives it.
std::string_view PackagePath();

// The same for the library's headers as installed
// ("<include dir>/startup/log/"): a program built against the installed
// package has frames of the logger's inline functions there.
std::string_view InstalledHeadersPath();

// Whether a frame's source path is the library's.
bool isLibraryPath(std::string_view path);

// The source path of a frame as the stack walk reports it, repaired: the
// walk (libbacktrace, as shipped with GCC 12) reads a DWARF 5 line table,
// clang's default, by joining the file's directory and its name with a
// slash even when the name is already absolute, which gives
// "<directory>//<absolute name>"; the absolute name is what follows the
// last "//". A relative name joined to a compile directory that the build
// maps to "." comes as "./<name>"; the "./" goes, so that a frame names its
// file as __FILE__ does. Any other path comes back as it is.
std::string_view sourcePath(std::string_view file);

// Whether path contains one of the non-empty filters.
bool matchFilters(std::string_view path, const std::vector<std::string>& filters);

}  // namespace startup::log::internal
