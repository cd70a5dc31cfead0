// GetCallStack without libbacktrace: the unwinder's walk, each frame named
// by its function, and a last line saying that file and line are missing.
#include <unwind.h>

#include <cstdint>

#include "startup/log/callstack.hpp"
#include "startup/log/internal/code_names.hpp"
#include "startup/log/internal/stack_walk.hpp"

namespace startup::log {

namespace {

constexpr std::string_view kNoFileAndLine = "\n(file and line are not available in this build)";

using internal::CodeName;
using internal::StackWalk;

// Whether a frame is passed over: a frame of the library when it is left
// out (known by its namespace, there being no source path), and a frame
// whose text holds a filter.
bool filtered(const CodeName& frame, const StackWalk& w) {
  if (w.leaveOutLibrary && frame.inPackage) return true;
  for (const auto& f : *w.filters) {
    if (!f.empty() && frame.text.find(f) != std::string::npos) return true;
  }
  return false;
}

_Unwind_Reason_Code onFrame(_Unwind_Context* context, void* data) {
  auto& w = *static_cast<StackWalk*>(data);
  int beforeInstruction = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (ip == 0) return _URC_END_OF_STACK;
  if (w.position++ < w.skip) return _URC_NO_REASON;
  // A return address follows the call, and after a call that never returns
  // it is already the next function's: the call lies one byte before it.
  const CodeName frame = internal::NameCode(beforeInstruction != 0 ? ip : ip - 1);
  if (filtered(frame, w)) return _URC_NO_REASON;
  w.text += '\n';
  w.text += frame.text;
  // Anything but _URC_NO_REASON ends the walk (32-bit ARM's unwinder has no
  // _URC_NORMAL_STOP).
  return ++w.written >= w.frames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// Not inlined, so that it is position 0 of the walk: the unwinder's first
// frame is the one that calls it.
[[gnu::noinline]] std::string GetCallStack(int skip, int frames, const std::vector<std::string>& filters,
                                           LibraryFrames library) {
  StackWalk w{skip, frames, &filters, library == LibraryFrames::LeftOut, 0, 0, {}};
  if (frames > 0) _Unwind_Backtrace(onFrame, &w);
  if (w.written > 0) w.text += kNoFileAndLine;
  return std::move(w.text);
}

}  // namespace startup::log
