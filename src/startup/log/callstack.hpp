// Call stacks for log entries: a walk of the calling thread's stack that
// writes each frame's source file and line, innermost first (or, in a build
// without libbacktrace, each frame's function).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace startup::log {

// Call-stack settings of one level.
struct CallStack {
  int Depth = 0;                     // the most frames to write
  int Skip = 0;                      // innermost frames passed over before the walk starts
  std::vector<std::string> Filters;  // a frame whose source path (or function, see GetCallStack)
                                     // contains one of these is not written
};

// Used when a level's settings ask for no depth (Fatal entries always get a stack).
inline int DefaultCallStackDepth = 5;
inline int DefaultCallStackSkip = 3;

// A text that occurs in the source path of every file of the logging
// package, so that frames inside it are never written.
std::string_view PackagePath();

// The same for the package's headers as installed
// ("<include dir>/startup/log/"): a program built against the installed
// package has frames of the logger's inline functions there.
std::string_view InstalledHeadersPath();

// Walks the stack from position skip outwards (GetCallStack itself is
// position 0, its caller 1, ...) and writes up to frames frames as
// "\n<file>:<line>", passing over frames whose path matches a filter and
// frames without source information. Empty when nothing was written.
//
// A build without libbacktrace (STARTUP_CALL_STACKS=OFF, or AUTO where it
// is missing) names functions instead: each frame is "\n<function>" (or
// "\n<object>+0x<offset>", "\n0x<address>" for code nothing names), the
// filters are looked for in that text, PackagePath() and
// InstalledHeadersPath() among them pass over the functions of namespace
// startup::log, and after the frames a last line
// "\n(file and line are not available in this build)" follows.
std::string GetCallStack(int skip, int frames, const std::vector<std::string>& filters);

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

// The state of one GetCallStack walk, as its per-frame step sees it.
struct StackWalk {
  int skip;
  int frames;
  const std::vector<std::string>* filters;
  int position = 0;  // of the frame at hand
  int written = 0;
  std::string text;
};

}  // namespace startup::log
