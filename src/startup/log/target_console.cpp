#include "startup/log/target_console.hpp"

#include <sys/stat.h>

#include "startup/log/internal/journal_stream.hpp"

namespace startup::log {

namespace {

// The tag of level, coloured when the level has a colour.
std::string colouredTag(const Level& level) {
  const color::Color* c = level.Color();
  return c != nullptr ? c->SprintFunc()(level.Tag()) : std::string(level.Tag());
}

// Whether writes of at most PIPE_BUF bytes to fd are never interleaved
// with another writer's, and so must stay that small: a pipe or a socket,
// or a writer without a descriptor, which may be either.
bool writesMustStaySmall(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return true;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

bool DefaultColorMode() {
  static const bool mode = !color::DefaultNoColor();
  return mode;
}

std::shared_ptr<ConsoleTarget> NewConsoleTarget() { return std::make_shared<ConsoleTarget>(); }

base::Error ConsoleTarget::openOutput(const WriterPtr&) {
  if (!Writer) return base::Error::New("ConsoleTarget.Writer cannot be nil");
  switch (JournalPriority) {
    case JournalMode::On: journal_ = true; break;
    case JournalMode::Off: journal_ = false; break;
    case JournalMode::Automatic: journal_ = internal::IsJournalStream(Writer->Fd()); break;
  }
  maxWrite_ = writesMustStaySmall(Writer->Fd()) ? PIPE_BUF : kMaxWriteElsewhere;
  if (!ColorMode) {
    outputFunc = Output::Plain;
  } else if (ColorType == 0) {
    outputFunc = Output::Flag;
    for (int n = 0; n < static_cast<int>(flags_.size()); ++n)
      flags_[static_cast<std::size_t>(n)] = colouredTag(Level(n));
  } else {
    outputFunc = Output::Row;
  }
  return {};
}

std::string ConsoleTarget::ColorizeFlag(const Entry& entry) const { return colouredTag(entry.Level) + entry.String(); }

std::string ConsoleTarget::ColorizeRow(const Entry& entry) const {
  const color::Color* c = entry.Level.Color();
  return c != nullptr ? c->SprintFunc()(entry.String()) : entry.String();
}

std::string_view ConsoleTarget::flagFor(const Level& level) {
  const int n = level.Int();
  if (n >= 0 && n < static_cast<int>(flags_.size())) return flags_[static_cast<std::size_t>(n)];
  return level.Tag();  // a level without a colour: its plain tag
}

void ConsoleTarget::write(std::span<const Entry* const> entries) {
  for (const Entry* e : entries) {
    const std::size_t waiting = pending_.size();
    appendLine(*e, pending_);
    if (pending_.size() <= maxWrite_) continue;
    // The line does not fit beside those waiting: they go out first.
    if (waiting > 0) {
      Writer->Write(std::string_view(pending_).substr(0, waiting));
      pending_.erase(0, waiting);
    }
    if (pending_.size() > maxWrite_) flushOutput();  // alone
  }
  // One huge line must not keep its memory for the life of the target.
  if (line_.capacity() > kMaxKeptBuffer) std::string().swap(line_);
  if (pending_.capacity() > kMaxKeptBuffer) std::string(pending_).swap(pending_);
}

// The results of writes are ignored: a console that cannot take a line
// must not stop the others.
void ConsoleTarget::flushOutput() {
  if (pending_.empty()) return;
  Writer->Write(pending_);
  pending_.clear();
}

// With the journal's priorities, which go before every line of an entry,
// the line is made aside first.
void ConsoleTarget::appendLine(const Entry& entry, std::string& out) {
  std::string& line = journal_ ? line_ : out;
  if (journal_) line_.clear();
  switch (outputFunc) {
    case Output::Flag:
      line += flagFor(entry.Level);
      line += entry.String();
      break;
    case Output::Row: line += ColorizeRow(entry); break;
    case Output::Plain:
    case Output::Unset: line += entry.String(); break;
  }
  if (journal_) internal::AppendWithJournalPriority(out, line_, entry.Level);
  out += '\n';
}

}  // namespace startup::log
