// The logging core: the shared state behind a Logger, its output targets,
// the queue of entries and the dispatcher that hands each entry to every
// target; and the Target interface that outputs implement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "log/callstack.hpp"
#include "log/level.hpp"
#include "log/logger_entry.hpp"
#include "log/writer.hpp"

namespace startup::log {

// An output of the logging core. The core opens every target at each of its
// openings, hands it every entry on its dispatcher (and only there), and at
// each closing hands it one end-of-stream marker (a null entry) and then
// calls Close, which returns once the target has received that marker.
class Target {
 public:
  virtual ~Target() = default;
  virtual void Close() = 0;
  virtual base::Error Open(const WriterPtr& errorWriter) = 0;
  virtual void Process(const Entry* entry) = 0;
  // Several entries in queue order (never the marker). Targets that can
  // write them together override this.
  virtual void ProcessBatch(std::span<const EntryPtr> entries) {
    for (const auto& e : entries) Process(e.get());
  }
  virtual void SetLevel(const Leveler& level) = 0;
  virtual void SetLevels(std::initializer_list<Level> levels) = 0;
};

using TargetPtr = std::shared_ptr<Target>;

// What a Fatal entry does once it has been queued.
using Action = int;
inline constexpr Action ActionExit = 1;          // end the process with status 2
inline constexpr Action ActionCloseAndExit = 2;  // close the core, end with status 255

class coreLogger {
 public:
  coreLogger();
  ~coreLogger();
  coreLogger(const coreLogger&) = delete;
  coreLogger& operator=(const coreLogger&) = delete;

  // Makes the queue, opens the targets (dropping for good those that fail)
  // and starts the dispatcher. An open core stays as it is.
  base::Error Open();
  // Hands the end-of-stream marker to every target after every entry queued
  // before it, closes the targets and ends the dispatcher.
  void Close();
  int Pid() const { return pid; }
  bool IsOpen() const { return open.load(); }

  // Waits until every entry queued so far has been handed to every target,
  // or the core is closed, or the deadline passes. False on the deadline.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  // Settings; change them only while the core is closed (or before use).
  WriterPtr ErrorWriter;
  int BufferSize = 1024;
  std::map<Level, std::shared_ptr<log::CallStack>> CallStack;
  Level MaxLevel{6};
  std::vector<TargetPtr> Targets;
  bool AddSpace = false;
  Action fatalAction = ActionExit;
  bool syncMode = false;

 private:
  friend class Logger;

  base::Error openLocked();
  void closeLocked();
  // The dispatcher is one worker thread for the life of the core; each open
  // period it runs process once, until the end-of-stream marker.
  void startPeriod();
  void awaitPeriodEnd();
  void work();
  void process();
  // Puts an entry; when the core closes meanwhile, waits for a reopening
  // and delivers it there, or drops it when the core stays closed.
  void send(EntryPtr& entry);
  void countProcessed(std::size_t n);

  mutable std::shared_mutex lock;
  std::atomic<bool> open{false};
  base::Channel<EntryPtr> entries{0};
  const int pid;

  std::thread dispatcher;
  std::mutex periodMu;
  std::condition_variable periodChanged;
  // Changed under periodMu; atomic so that a waiting thread can spin on them.
  std::atomic<std::uint64_t> periodsStarted{0};
  std::atomic<std::uint64_t> periodsEnded{0};
  std::atomic<bool> quitting{false};

  // Entries put and entries handed to every target, for Flush.
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> processed{0};
  std::atomic<int> flushWaiters{0};
  std::mutex flushMu;
  std::condition_variable flushed;
};

// Flushes every core of the process (see coreLogger::Flush).
void FlushAll(std::chrono::steady_clock::time_point deadline);

}  // namespace startup::log
