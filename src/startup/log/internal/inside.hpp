// Not API: part of the logging library's machinery, not installed.
// Whether the calling thread is inside the logging library.
#pragma once

namespace startup::log::internal {

// How deep the calling thread is inside the logging library: it dispatches
// entries to targets, or holds a core's lock. A log call made there (by a
// target, an error writer or a value's String()) must not wait for the
// library, which would be waiting for it: its line goes to standard error.
// Reconfiguring, opening or closing a core there would wait for itself:
// such a call returns at once and changes nothing.
inline thread_local int insideDepth = 0;

inline bool InsideLogging() { return insideDepth > 0; }

// Marks the calling thread as inside for its lifetime.
struct Inside {
  Inside() { ++insideDepth; }
  ~Inside() { --insideDepth; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

}  // namespace startup::log::internal
