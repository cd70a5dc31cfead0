/*
 * Builds each log entry on the calling thread and sends it to the core, whose dispatcher serves
 * the targets. A Fatal entry takes the same path and then triggers the configured action, which
 * may end the process. Changes to the mode or the targets close and reopen the core under its
 * lock, as its settings must not change while it is open.
 */
#include "log/logger.hpp"

#include "log/callstack.hpp"
#include "log/emojis.hpp"
#include "log/exit.hpp"
#include "log/target_console.hpp"

namespace startup::log {

Logger::Logger(std::string category)
    : Category(std::move(category)),
      Formatter([](const Logger& l, const Entry& e, std::string& line) { NormalFormatter(l, e, line); }),
      core_(std::make_unique<coreLogger>()) {}

Logger::~Logger() { core_->Close(); }

std::unique_ptr<Logger> NewLogger(std::initializer_list<std::string_view> categories) {
  auto logger = std::make_unique<Logger>(categories.size() > 0 ? std::string(*categories.begin()) : "app");
  logger->Core().Targets.push_back(NewConsoleTarget());
  logger->Open();
  return logger;
}

void Logger::newEntry(EntryPtr& entry) {
  entry->Time = base::Clock::now();
  entry->Category = Category;
  const bool fatal = entry->Level == LevelFatal;
  // Comes before the Formatter, which reads the call stack from the entry.
  generateCallStack(*entry, entry->Level, fatal);
  Formatter(*this, *entry, entry->FormattedMessage);
  if (!fatal) {
    sendEntry(entry);
    return;
  }
  // Copied first, because sendEntry may take the entry away.
  std::string report = entry->FormattedMessage;
  sendEntry(entry);
  applyFatalAction(report);
}

void Logger::generateCallStack(Entry& entry, const Level& level, bool force) {
  auto it = core_->CallStack.find(level);
  const log::CallStack* settings = it != core_->CallStack.end() ? it->second.get() : nullptr;
  if (!force && (settings == nullptr || settings->Depth < 1)) return;
  std::vector<std::string> filters{std::string(PackagePath())};
  int depth = 0, skip = 0;
  if (settings != nullptr) {
    depth = settings->Depth;
    skip = settings->Skip;
    filters.insert(filters.end(), settings->Filters.begin(), settings->Filters.end());
  }
  // Reached without a usable depth only for Fatal: depth 0 takes both defaults, while depth 5 with
  // skip -1 keeps 5 and skips 0.
  if (depth < 1) {
    depth = DefaultCallStackDepth;
    skip = DefaultCallStackSkip;
  } else if (skip < 0) {
    skip = 0;
  }
  entry.CallStack = GetCallStack(skip, depth, filters);
}

void Logger::applyFatalAction(const std::string& report) {
  switch (core_->fatalAction) {
    // Exit does not return, so this case cannot run into the next.
    case ActionExit: Exit(2, report);
    case ActionCloseAndExit: core_->Close(); Exit(255);
    default: return;
  }
}

bool Logger::HasCategory(std::string_view category) const {
  std::shared_lock l(catelock);
  return categories.contains(category);
}

bool Logger::IsEnabled(const Level& level) const {
  std::shared_lock l(core_->lock);
  // Lower numbers are more severe: with MaxLevel 4, level 4 passes and 5 does not.
  return core_->open && level.Int() <= core_->MaxLevel.Int();
}

std::string_view Logger::EmojiOfLevel(const Level& level) const {
  return Emoji ? GetLevelEmoji(level) : std::string_view();
}

Logger& Logger::Async(bool queued) {
  std::unique_lock l(core_->lock);
  const bool wantSync = !queued;
  if (core_->syncMode == wantSync) return *this;
  core_->syncMode = wantSync;
  if (core_->open) {
    core_->closeLocked();
    core_->openLocked();
  }
  return *this;
}

Logger& Logger::AddTarget(std::initializer_list<TargetPtr> targets) {
  std::unique_lock l(core_->lock);
  // The dispatcher must have finished with Targets before the list grows. Unlike Async, this also
  // opens a core that was closed.
  core_->closeLocked();
  core_->Targets.insert(core_->Targets.end(), targets.begin(), targets.end());
  core_->openLocked();
  return *this;
}

}  // namespace startup::log
