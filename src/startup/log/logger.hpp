// The logger: the object every part of the program logs through. A log call
// is tested against the logger's core, turned into an entry on the calling
// thread (time, call stack, formatted line) and handed to the core, whose
// dispatcher passes it to every target.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "startup/base/sprint.hpp"
#include "startup/log/formatter.hpp"
#include "startup/log/logger_core.hpp"

namespace startup::log {

class Logger {
 public:
  // A logger of category whose core is closed, with no target and the
  // default settings: configure it (Core().Reconfigure) and open it.
  // NewLogger and New give one that is open, with a console target.
  explicit Logger(std::string category);
  // Closes the core: every line already logged reaches the targets.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Logs the values, joined by the core's AddSpace rule, at level. Called
  // from inside the library (by a target, an error writer, or a value's
  // String() while its message is built), the line goes to standard error
  // instead, so that the call never waits for the library, which waits for
  // it.
  template <class... A>
  void Log(const Leveler& level, const A&... values) {
    EntryPtr entry;
    CallSettings call;
    auto build = [&](bool addSpace) {
      entry = AcquireEntry();
      entry->Level = level.ToLevel();
      if (addSpace) {
        base::SprintSpacedTo(entry->Message, values...);
      } else {
        base::SprintTo(entry->Message, values...);
      }
    };
    if (InsideLogging()) {
      // The core's lock is not taken: this thread may hold it, or be the
      // dispatcher a reconfiguration waits for. What the line needs of the
      // settings the core keeps aside for it.
      const coreLogger::SettingsSeenInside e = core_->SeenInside();
      if (level.Int() > e.maxLevel) return;
      build(e.addSpace);
      call.fatalAction = e.fatalAction;
      newEntry(entry, call, Route::Aside);
      return;
    }
    auto enabled = [&](const CoreSettings& s) {
      build(s.AddSpace);
      call = callSettings(s, entry->Level);
    };
    if (core_->WhenEnabled(level, enabled)) newEntry(entry, call, Route::Core);
  }

  template <class... A>
  void Fatal(const A&... values) {
    Log(LevelFatal, values...);
  }
  template <class... A>
  void Error(const A&... values) {
    Log(LevelError, values...);
  }
  template <class... A>
  void Warn(const A&... values) {
    Log(LevelWarn, values...);
  }
  template <class... A>
  void Okay(const A&... values) {
    Log(LevelOkay, values...);
  }
  template <class... A>
  void Info(const A&... values) {
    Log(LevelInfo, values...);
  }
  template <class... A>
  void Progress(const A&... values) {
    Log(LevelProgress, values...);
  }
  template <class... A>
  void Debug(const A&... values) {
    Log(LevelDebug, values...);
  }

  // Queued dispatch (true) or synchronous dispatch (false). An open core is
  // closed and opened again when the mode changes; nothing happens otherwise.
  // Like every change of a core's settings, it goes through
  // coreLogger::Reconfigure. Whatever that gives (an opening that failed,
  // a call from inside the library, which changes nothing) it and AddTarget
  // report on the error writer (coreLogger::Report).
  Logger& Async(bool queued = true);
  Logger& Sync() { return Async(false); }
  // Adds targets; the core is closed and opened again, opening every target.
  Logger& AddTarget(std::initializer_list<TargetPtr> targets);
  Logger& AddTarget(TargetPtr target) { return AddTarget({std::move(target)}); }

  base::Error Open() { return core_->Open(); }
  base::Error Close() { return core_->Close(); }
  int Pid() const { return core_->Pid(); }
  coreLogger& Core() { return *core_; }
  const coreLogger& Core() const { return *core_; }

  // Whether a logger of that category is kept in categories.
  bool HasCategory(std::string_view category) const;
  // Whether a call at level would be logged now.
  bool IsEnabled(const Level& level) const;
  // The level's emoji when Emoji is on, else empty.
  std::string_view EmojiOfLevel(const Level& level) const;

  // Read by every log call, on the calling thread, without a lock: set
  // them before other threads log through this logger, never while one
  // does.
  std::string Category;
  log::Formatter Formatter;
  bool Emoji = false;

 private:
  // Where an entry goes: to the core, or straight to standard error.
  enum class Route { Core, Aside };
  // What a log call needs of the core's settings once its lock is released.
  struct CallSettings {
    std::shared_ptr<const log::CallStack> callStack;  // for the entry's level, or none
    Action fatalAction = ActionExit;
  };
  static CallSettings callSettings(const CoreSettings& s, const Level& level);

  // Positions in the walk of a call stack: GetCallStack 0,
  // generateCallStack 1, newEntry 2, Log 3. Neither is inlined, so that the
  // default skip starts the walk at Log. Log itself may be inlined into its
  // caller: libbacktrace still reports it as a frame of its own, while the
  // unwinder of a build without it sees one frame, and position 3 is then
  // the caller's.
  [[gnu::noinline]] void newEntry(EntryPtr& entry, const CallSettings& call, Route route);
  [[gnu::noinline]] void generateCallStack(Entry& entry, const log::CallStack* settings, bool force);
  void sendEntry(EntryPtr& entry, Route route);
  // Applies the core's fatalAction after a Fatal entry; report is its line.
  void applyFatalAction(Action action, const std::string& report, Route route);

  std::unique_ptr<coreLogger> core_;
  mutable std::shared_mutex catelock;
  std::map<std::string, std::shared_ptr<Logger>, std::less<>> categories;
};

// A new logger, open, in queued dispatch, with one console target. The
// category is the first text given, even an empty one; "app" without any.
std::unique_ptr<Logger> NewLogger(std::initializer_list<std::string_view> categories = {});

template <class... A>
std::unique_ptr<Logger> New(const A&... categories) {
  return NewLogger({std::string_view(categories)...});
}

}  // namespace startup::log
