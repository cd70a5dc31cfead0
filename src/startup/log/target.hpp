// What the logging core hands its entries to: the Target interface, and
// FilteredTarget, the base that owns the protocol between the core and a
// target (the filter, the end-of-stream marker, the closing), so that a
// concrete target implements only how it writes entries and closes its
// output.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/log/filter.hpp"
#include "startup/log/level.hpp"
#include "startup/log/logger_entry.hpp"
#include "startup/log/writer.hpp"

namespace startup::log {

// An output of the logging core. The core opens every target at each of its
// openings; hands it the entries on its dispatcher (and only there), in
// queue order; calls Flush there before the dispatcher waits for more
// entries, before a Flush of the core returns, and before it hands entries
// to a later target that may wait (MayWait); and at each closing hands it
// one end-of-stream marker (a null entry) after the last entry of the
// period, waits until its dispatcher has handed the marker to every
// target, and then calls Close. A target may thus gather the lines of
// entries that come close together and write them at once, as long as
// everything handed to it reaches its output at Flush and at the marker.
class Target {
 public:
  virtual ~Target() = default;
  virtual void Close() = 0;
  virtual base::Error Open(const WriterPtr& errorWriter) = 0;
  virtual void Process(const Entry* entry) = 0;
  // Several entries in queue order (never the marker).
  virtual void ProcessBatch(std::span<const EntryPtr> entries) = 0;
  // Everything handed over so far must reach the output now.
  virtual void Flush() = 0;
  // Whether writing may wait on something outside the process (a reader
  // of a pipe or a terminal, a daemon), up to a patience of the target's.
  // The dispatcher flushes the targets before such a target ahead of
  // handing it entries, and flushes it after the others, so that its wait
  // never holds back what they were given. Read once per open period.
  virtual bool MayWait() const { return false; }
  // Lines at this level or a more severe one are handed to the target at
  // once; others may wait a moment, up to a millisecond, so that a stream
  // of lines wakes the dispatcher rarely. Fatal lines are always handed
  // over at once. Read once per open period.
  virtual Level UrgentLevel() const { return LevelFatal; }
  // What reached the output must survive a power cut (a file is synced to
  // its storage). Called from any thread, after a Flush of the core (the
  // end of the process does); an output with nothing to keep does nothing.
  virtual void Sync() {}
  // The process ends now (log::Exit, after a Flush of the core) and no
  // Close will come: what reached the output is made durable (Sync) and
  // what the target tells at the end of its stream (the lines it lost) is
  // told now, waiting for nothing outside the process but the error
  // writer's patience. Called from any thread.
  virtual void Ending() { Sync(); }
  virtual void SetLevel(const Leveler& level) = 0;
  virtual void SetLevels(std::initializer_list<Level> levels) = 0;
};

using TargetPtr = std::shared_ptr<Target>;

// A target that embeds a Filter, whose settings and operations are the
// target's own. It prepares the filter at every opening, passes only the
// entries the filter admits, and turns the end-of-stream marker into one
// call of closeOutput, on the dispatcher. Close has nothing left to wait
// for: the core calls it once the marker has been handed over, and a
// target closes its output in one place, closeOutput. It keeps the error
// writer of the latest opening, where print tells what went wrong.
//
// The filter's settings (MaxLevel, Levels, Categories, SetLevel,
// SetLevels) are read on the dispatcher without a lock: set them before
// the target is added to a logger, or while its core is closed; they take
// effect at the next opening.
class FilteredTarget : public Target, public Filter {
 public:
  base::Error Open(const WriterPtr& errorWriter) final;
  void Process(const Entry* entry) final;
  void ProcessBatch(std::span<const EntryPtr> entries) final;
  void Flush() final { flushOutput(); }
  void Close() final {}
  void SetLevel(const Leveler& level) final { Filter::SetLevel(level); }
  void SetLevels(std::initializer_list<Level> levels) final { Filter::SetLevels(levels); }

 protected:
  // Prepares the output at an opening, after the filter; an error leaves
  // the target out of the core.
  virtual base::Error openOutput(const WriterPtr& errorWriter) = 0;
  // Takes admitted entries, in order, to write them now or at the next
  // flushOutput. The entries are valid only during the call: what is
  // written later must be copied now.
  virtual void write(std::span<const Entry* const> entries) = 0;
  // Everything taken must reach the output now.
  virtual void flushOutput() {}
  // The end of an open period: everything taken must reach the output,
  // which may then be closed.
  virtual void closeOutput() { flushOutput(); }

  // Writes text to the error writer, when the opening was given one. The
  // writer is set at Open, before openOutput, and read from any thread.
  void print(std::string_view text) const;
  // The error's text as one line.
  void printError(const base::Error& err) const;

 private:
  std::vector<const Entry*> admitted_;  // reused between batches
  WriterPtr errorWriter_;
};

}  // namespace startup::log
