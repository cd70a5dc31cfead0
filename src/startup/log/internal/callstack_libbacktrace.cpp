// GetCallStack with libbacktrace: each frame's source file and line, read
// from the program's line tables.
#include <backtrace.h>

#include <charconv>
#include <cstdint>

#include "startup/log/callstack.hpp"
#include "startup/log/internal/stack_walk.hpp"

namespace startup::log {

namespace {

using internal::StackWalk;

backtrace_state* state() {
  // Made once, for use from every thread; libbacktrace keeps it for the
  // life of the process.
  static backtrace_state* s = backtrace_create_state(nullptr, /*threaded=*/1, nullptr, nullptr);
  return s;
}

int onFrame(void* data, std::uintptr_t, const char* file, int line, const char*) {
  auto& w = *static_cast<StackWalk*>(data);
  const int position = w.position++;
  if (position < w.skip || file == nullptr) return 0;
  const std::string_view path = internal::sourcePath(file);
  if ((w.leaveOutLibrary && internal::isLibraryPath(path)) || internal::matchFilters(path, *w.filters)) return 0;
  w.text += '\n';
  w.text += path;
  w.text += ':';
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, line);
  w.text.append(buf, r.ptr);
  return ++w.written >= w.frames ? 1 : 0;  // non-zero ends the walk
}

void onError(void*, const char*, int) {}

}  // namespace

// Not inlined, so that it is position 0 of the walk.
[[gnu::noinline]] std::string GetCallStack(int skip, int frames, const std::vector<std::string>& filters,
                                           LibraryFrames library) {
  StackWalk w{skip, frames, &filters, library == LibraryFrames::LeftOut, 0, 0, {}};
  if (frames > 0 && state() != nullptr) backtrace_full(state(), 0, onFrame, onError, &w);
  return std::move(w.text);
}

}  // namespace startup::log
