// The lock local time is converted under, for the fork handlers.
//
// The C library converts a local time under a time-zone lock of its own,
// which glibc does not reset in a forked child: a child forked while
// another thread converted a time (its first conversion reads the zone's
// file) would wait on it for good. ToLocal (time_format.hpp) therefore
// converts under this process-wide lock, which the logging library's fork
// handler holds around fork; the thread that holds it may still convert
// meanwhile.
#pragma once

#include "startup/base/fork_mutex.hpp"

namespace startup::base {

ForkMutex& LocalTimeLock();

}  // namespace startup::base
