#include "log/logger_entry.hpp"

#include <mutex>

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
constexpr int kTakeBatch = 32;

// Free entries. A thread that gives entries back (the dispatcher) keeps
// them in a list of its own and hands kTakeBatch at a time to the shared
// list under one lock; a logging thread takes up to kTakeBatch at once into
// a list of its own. So most log calls, and most batches the dispatcher
// gives back, touch no shared state at all.
class EntryPool {
 public:
  Entry* Take() {
    ThreadList& mine = threadList();
    if (mine.head == nullptr) refill(mine);
    if (Entry* e = mine.head) {
      mine.head = e->poolNext;
      e->poolNext = nullptr;
      return e;
    }
    return new Entry;
  }

  void Give(Entry* e) noexcept {
    if (!keep(e)) return;
    std::lock_guard lock(mu_);
    keepLocked(e);
  }

  void GiveAll(std::vector<EntryPtr>& entries) noexcept {
    ThreadList& mine = givenBack();
    for (auto& p : entries) {
      if (!p) continue;
      Entry* e = p.release();
      if (!keep(e)) continue;  // freed by keep
      e->poolNext = mine.head;
      mine.head = e;
      if (++mine.size == kTakeBatch) handOver(mine);
    }
  }

 private:
  // A thread's own free entries, given back when the thread ends.
  struct ThreadList {
    Entry* head = nullptr;
    int size = 0;  // counted only in the list of entries given back
    ~ThreadList() {
      while (Entry* e = head) {
        head = e->poolNext;
        e->poolNext = nullptr;
        pool().Give(e);
      }
    }
  };

  static ThreadList& threadList() {
    thread_local ThreadList list;
    return list;
  }
  static ThreadList& givenBack() {
    thread_local ThreadList list;
    return list;
  }

  // Moves a thread's entries given back to the shared list.
  void handOver(ThreadList& list) noexcept {
    std::lock_guard lock(mu_);
    while (Entry* e = list.head) {
      list.head = e->poolNext;
      e->poolNext = nullptr;
      keepLocked(e);
    }
    list.size = 0;
  }

  void refill(ThreadList& list) {
    std::lock_guard lock(mu_);
    for (int n = 0; n < kTakeBatch && !free_.empty(); ++n) {
      Entry* e = free_.back();
      free_.pop_back();
      e->poolNext = list.head;
      list.head = e;
    }
  }

  // Clears an entry worth keeping; frees one that is not.
  static bool keep(Entry* e) noexcept {
    if (e->Category.capacity() > kMaxKeptText || e->Message.capacity() > kMaxKeptText ||
        e->CallStack.capacity() > kMaxKeptText || e->FormattedMessage.capacity() > 2 * kMaxKeptText) {
      delete e;
      return false;
    }
    e->Message.clear();
    e->CallStack.clear();
    e->FormattedMessage.clear();
    return true;
  }

  void keepLocked(Entry* e) noexcept {
    if (free_.size() < kMaxKeptEntries) {
      free_.push_back(e);
    } else {
      delete e;
    }
  }

  std::mutex mu_;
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

}  // namespace startup::log
