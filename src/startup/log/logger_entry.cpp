#include "startup/log/logger_entry.hpp"

#include <mutex>

#include "startup/log/internal/entry_pool.hpp"

namespace startup::log {

namespace {

class EntryPool;
EntryPool& pool();

// Entries whose texts grew beyond this are freed rather than kept, so that
// one huge message does not pin its memory for good.
constexpr std::size_t kMaxKeptText = 4096;
// More free entries than this are freed.
constexpr std::size_t kMaxKeptEntries = 4096;
// How many free entries a logging thread takes at once.
constexpr std::size_t kTakeBatch = 32;

// Free entries. A thread that gives entries back (the dispatcher) keeps
// them in a list of its own and hands kTakeBatch at a time to the shared
// list under one lock; a logging thread takes up to kTakeBatch at once into
// a list of its own. So most log calls, and most batches the dispatcher
// gives back, touch no shared state at all. The lists are of pointers: the
// thread that gives an entry back only reads it, and the thread that takes
// it clears it, as it writes it anyway, so that an entry's memory does not
// go back and forth between the two threads' caches more than it must.
class EntryPool {
 public:
  Entry* Take() {
    ThreadList& mine = taken();
    if (mine.entries.empty()) refill(mine);
    if (mine.entries.empty()) return new Entry;
    Entry* e = mine.entries.back();
    mine.entries.pop_back();
    e->Message.clear();
    e->CallStack.clear();
    e->FormattedMessage.clear();
    return e;
  }

  void Give(Entry* e) noexcept {
    if (!worthKeeping(e)) {
      delete e;
      return;
    }
    auto lock = mu_.LockUnlessHeldForFork();
    keepLocked(e);
  }

  // Around a fork the forking thread holds the lock (internal/entry_pool.hpp),
  // so that the child's copy of the shared list is whole; should that
  // thread log meanwhile (a fork handler of the program's), it uses the
  // list without locking again.
  base::ForkMutex& Lock() { return mu_; }

  void GiveAll(std::vector<EntryPtr>& entries) noexcept {
    ThreadList& back = givenBack();
    for (auto& p : entries) {
      if (!p) continue;
      Entry* e = p.release();
      if (!worthKeeping(e)) {
        delete e;
        continue;
      }
      back.entries.push_back(e);
      if (back.entries.size() == kTakeBatch) handOver(back);
    }
  }

 private:
  // A thread's own free entries, given back when the thread ends.
  struct ThreadList {
    ThreadList() { entries.reserve(kTakeBatch); }
    ~ThreadList() {
      for (Entry* e : entries) pool().Give(e);
    }
    std::vector<Entry*> entries;
  };

  static ThreadList& taken() {
    thread_local ThreadList list;
    return list;
  }
  static ThreadList& givenBack() {
    thread_local ThreadList list;
    return list;
  }

  // Moves a thread's entries given back to the shared list.
  void handOver(ThreadList& list) noexcept {
    auto lock = mu_.LockUnlessHeldForFork();
    for (Entry* e : list.entries) keepLocked(e);
    list.entries.clear();
  }

  void refill(ThreadList& list) {
    auto lock = mu_.LockUnlessHeldForFork();
    for (std::size_t n = 0; n < kTakeBatch && !free_.empty(); ++n) {
      list.entries.push_back(free_.back());
      free_.pop_back();
    }
  }

  // Whether an entry is worth keeping: one whose texts grew large is freed.
  static bool worthKeeping(const Entry* e) noexcept {
    return e->Category.capacity() <= kMaxKeptText && e->Message.capacity() <= kMaxKeptText &&
           e->CallStack.capacity() <= kMaxKeptText && e->FormattedMessage.capacity() <= 2 * kMaxKeptText;
  }

  void keepLocked(Entry* e) noexcept {
    if (free_.size() < kMaxKeptEntries) {
      free_.push_back(e);
    } else {
      delete e;
    }
  }

  base::ForkMutex mu_;
  std::vector<Entry*> free_;
};

// Never destroyed: entries may be released by a dispatcher while the
// process ends.
EntryPool& pool() {
  static auto* p = new EntryPool;
  return *p;
}

}  // namespace

void EntryRecycler::operator()(Entry* entry) const noexcept { pool().Give(entry); }

EntryPtr AcquireEntry() { return EntryPtr(pool().Take()); }

void ReleaseEntries(std::vector<EntryPtr>& entries) noexcept {
  pool().GiveAll(entries);
  entries.clear();
}

base::ForkMutex& internal::EntryPoolLock() { return pool().Lock(); }

}  // namespace startup::log
