// Not API: part of the logging library's machinery, not installed.
// The lock of the pool of recycled entries (logger_entry.hpp), for the
// fork handlers (core_registry.hpp): they hold it around a fork, so that
// the child's copy of the pool's shared list is whole, and make it anew in
// the child, where the lists of the parent's other threads are lost.
#pragma once

#include "startup/base/fork_mutex.hpp"

namespace startup::log::internal {

base::ForkMutex& EntryPoolLock();

}  // namespace startup::log::internal
