#include "log/logger_entry.hpp"

#include <mutex>

namespace startup::log {

namespace {

// Entries whose texts grew beyond this are freed rather than kept, so that
// one huge message does not pin its memory for good.
constexpr std::size_t kMaxKeptText = 4096;
// More free entries than this are freed.
constexpr std::size_t kMaxKeptEntries = 4096;

class EntryPool {
 public:
  Entry* Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Entry* e = free_.back();
        free_.pop_back();
        return e;
      }
    }
    return new Entry;
  }

  void Give(Entry* e) noexcept {
    if (!worthKeeping(*e)) {
      delete e;
      return;
    }
    clear(*e);
    std::lock_guard lock(mu_);
    keepLocked(e);
  }

  // Takes the entries of the list under one lock.
  void GiveAll(std::vector<EntryPtr>& entries) noexcept {
    for (auto& e : entries) {
      if (e && worthKeeping(*e)) {
        clear(*e);
      } else {
        delete e.release();  // not worth keeping, or the marker
      }
    }
    std::lock_guard lock(mu_);
    for (auto& e : entries) {
      if (e) keepLocked(e.release());
    }
  }

 private:
  static bool worthKeeping(const Entry& e) {
    return e.Category.capacity() <= kMaxKeptText && e.Message.capacity() <= kMaxKeptText &&
           e.CallStack.capacity() <= kMaxKeptText && e.FormattedMessage.capacity() <= 2 * kMaxKeptText;
  }

  static void clear(Entry& e) {
    e.Message.clear();
    e.CallStack.clear();
    e.FormattedMessage.clear();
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
