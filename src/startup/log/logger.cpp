/*
 * Turns a log call that passed the level test into a finished line and sends it on its way. On the
 * calling thread an entry gets its time, category and call stack, is formatted, and goes either to
 * the core or, for calls made inside the library, straight to standard error. A Fatal entry then
 * has the configured action applied. Changes to targets and dispatch mode are passed to the core
 * as functions that edit its settings.
 */
#include "startup/log/logger.hpp"

#include "startup/log/callstack.hpp"
#include "startup/log/emojis.hpp"
#include "startup/log/exit.hpp"
#include "startup/log/internal/journal_stream.hpp"
#include "startup/log/target_console.hpp"

namespace startup::log {

Logger::Logger(std::string category)
    : Category(std::move(category)),
      Formatter([](const Logger& l, const Entry& e, std::string& line) { NormalFormatter(l, e, line); }),
      core_(std::make_unique<coreLogger>()) {}

// The core's destructor closes it, from inside the library too.
Logger::~Logger() = default;

std::unique_ptr<Logger> NewLogger(std::initializer_list<std::string_view> categories) {
  auto logger = std::make_unique<Logger>(categories.size() > 0 ? std::string(*categories.begin()) : "app");
  // A new core is closed, and Reconfigure alone would leave it so; Reopen::Always is what opens
  // it.
  logger->Core().Reconfigure(
      [](CoreSettings& s) {
        s.Targets.push_back(NewConsoleTarget());
        return true;
      },
      coreLogger::Reopen::Always);
  return logger;
}

// Copies the shared pointer, so that the call stack settings outlive a reconfiguration that
// happens once the core's lock is released.
Logger::CallSettings Logger::callSettings(const CoreSettings& s, const Level& level) {
  CallSettings call;
  call.fatalAction = s.fatalAction;
  if (auto it = s.CallStack.find(level); it != s.CallStack.end()) call.callStack = it->second;
  return call;
}

void Logger::newEntry(EntryPtr& entry, const CallSettings& call, Route route) {
  entry->Time = base::Clock::now();
  entry->Category = Category;
  const bool fatal = entry->Level == LevelFatal;
  generateCallStack(*entry, call.callStack.get(), fatal);
  Formatter(*this, *entry, entry->FormattedMessage);
  if (!fatal) {
    sendEntry(entry, route);
    return;
  }
  // Copied before sending, because sendEntry may leave entry empty, as it does on the Aside route.
  std::string report = entry->FormattedMessage;
  sendEntry(entry, route);
  applyFatalAction(call.fatalAction, report, route);
}

void Logger::sendEntry(EntryPtr& entry, Route route) {
  if (route == Route::Core) {
    core_->Send(entry);
    return;
  }
  entry->FormattedMessage += '\n';
  Stderr()->Write(entry->FormattedMessage);
  entry.reset();
}

void Logger::generateCallStack(Entry& entry, const log::CallStack* settings, bool force) {
  if (!force && (settings == nullptr || settings->Depth < 1)) return;
  static const std::vector<std::string> kNoFilters;
  const std::vector<std::string>& filters = settings != nullptr ? settings->Filters : kNoFilters;
  int depth = 0, skip = 0;
  if (settings != nullptr) {
    depth = settings->Depth;
    skip = settings->Skip;
  }
  // Reached with depth below 1 only when forced, for a Fatal entry; the configured Skip is then
  // dropped too. Depth 0 with Skip 5 gives both defaults, while Depth 10 with Skip -1 gives 10 and
  // 0. Configured filters apply in either case.
  if (depth < 1) {
    depth = DefaultCallStackDepth;
    skip = DefaultCallStackSkip;
  } else if (skip < 0) {
    skip = 0;
  }
  entry.CallStack = GetCallStack(skip, depth, filters, LibraryFrames::LeftOut);
}

// From inside the library the core is not closed first: the thread may be
// its dispatcher, or hold its lock. The copy of the Fatal line on standard
// error carries the journal's priority when that stream is the journal's,
// as the console's lines do on standard output.
void Logger::applyFatalAction(Action action, const std::string& report, Route route) {
  switch (action) {
    // There is no break here or after the next case: both rely on Exit not returning.
    case ActionExit: Exit(2, internal::IsJournalStream(2) ? internal::WithJournalPriority(report, LevelFatal) : report);
    case ActionCloseAndExit:
      if (route == Route::Core) core_->Close();
      Exit(255);
    default: return;
  }
}

bool Logger::HasCategory(std::string_view category) const {
  std::shared_lock l(catelock);
  return categories.contains(category);
}

bool Logger::IsEnabled(const Level& level) const {
  // The same test that Log makes, with nothing to build, so the two give the same answer for the
  // same settings.
  return core_->WhenEnabled(level, [](const CoreSettings&) {});
}

std::string_view Logger::EmojiOfLevel(const Level& level) const {
  return Emoji ? GetLevelEmoji(level) : std::string_view();
}

Logger& Logger::Async(bool queued) {
  const bool wantSync = !queued;
  core_->Report(core_->Reconfigure([&](CoreSettings& s) {
    if (s.syncMode == wantSync) return false;
    s.syncMode = wantSync;
    return true;
  }));
  return *this;
}

// Targets already present are kept and the new ones follow them; a target given twice is added
// twice.
Logger& Logger::AddTarget(std::initializer_list<TargetPtr> targets) {
  core_->Report(core_->Reconfigure(
      [&](CoreSettings& s) {
        s.Targets.insert(s.Targets.end(), targets.begin(), targets.end());
        return true;
      },
      coreLogger::Reopen::Always));
  return *this;
}

}  // namespace startup::log
