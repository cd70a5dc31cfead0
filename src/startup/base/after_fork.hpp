// Making a lock, a condition variable or a thread object anew in a forked
// child.
//
// After fork the child runs one thread, the one that called fork. A lock or
// condition variable that another thread of the parent held or waited on is
// in no defined state there, and its destructor may wait for that thread
// for good; the object of a thread that does not exist in the child still
// looks joinable, and joining or destroying it is wrong. Such an object is
// made anew where it lies, without its destructor running.
#pragma once

#include <new>

namespace startup::base {

// Makes object anew in place, default-constructed; the old one is not
// destroyed. Only for a child after fork, before it starts a thread.
template <class T>
void RenewAfterFork(T& object) {
  ::new (static_cast<void*>(&object)) T();
}

}  // namespace startup::base
