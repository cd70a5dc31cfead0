// How many bytes the process has allocated and not freed, for tests that
// check that a buffer gives back what one huge value made it take.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STARTUP_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STARTUP_TEST_SANITIZER_ALLOCATOR 1
#endif

#ifdef STARTUP_TEST_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace startup::testing {

// Bytes in use by the heap: small blocks and mapped ones. Under a
// sanitizer, its allocator's own count.
inline std::size_t HeapInUse() {
#ifdef STARTUP_TEST_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace startup::testing
