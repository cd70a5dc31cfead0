// One log record. It is made and filled on the thread that logs, and only
// read once it has been queued: the dispatcher and the targets take it
// read-only.
//
// Entries are recycled: a released entry keeps the capacity of its texts
// for the next log call, so that logging allocates nothing in a steady flow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "startup/base/time_format.hpp"
#include "startup/log/level.hpp"

namespace startup::log {

struct Entry {
  log::Level Level;
  std::string Category;
  std::string Message;
  base::TimePoint Time;
  // Empty, or frames each made of a line feed, a source path, ":" and a line.
  std::string CallStack;
  // The complete line, without line end.
  std::string FormattedMessage;

  const std::string& String() const { return FormattedMessage; }
};

// Gives an entry back to the pool of recycled entries.
struct EntryRecycler {
  void operator()(Entry* entry) const noexcept;
};

// An owned entry; the null pointer is the end-of-stream marker.
using EntryPtr = std::unique_ptr<Entry, EntryRecycler>;

// A cleared entry, recycled when one is free.
EntryPtr AcquireEntry();

// Recycles every entry of the list at once and empties it.
void ReleaseEntries(std::vector<EntryPtr>& entries) noexcept;

}  // namespace startup::log
