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

// Whether a call stack shows the frames of the logging library itself.
enum class LibraryFrames { Shown, LeftOut };

// Walks the stack from position skip outwards (GetCallStack itself is
// position 0, its caller 1, ...) and writes up to frames frames as
// "\n<file>:<line>", passing over frames whose path contains one of the
// non-empty filters, frames without source information, and, with
// LibraryFrames::LeftOut, the frames of the logging library (its sources
// and its installed headers). Empty when nothing was written.
//
// A build without libbacktrace (STARTUP_CALL_STACKS=OFF, or AUTO where it
// is missing) names functions instead: each frame is "\n<function>" (or
// "\n<object>+0x<offset>", "\n0x<address>" for code nothing names), the
// filters are looked for in that text, the library's frames are those of
// namespace startup::log, and after the frames a last line
// "\n(file and line are not available in this build)" follows.
std::string GetCallStack(int skip, int frames, const std::vector<std::string>& filters,
                         LibraryFrames library = LibraryFrames::Shown);

}  // namespace startup::log
