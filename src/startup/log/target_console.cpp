#include "startup/log/target_console.hpp"

#include "startup/log/internal/journal_stream.hpp"

namespace startup::log {

namespace {

// The tag of level, coloured when the level has a colour.
std::string colouredTag(const Level& level) {
  const color::Color* c = level.Color();
  return c != nullptr ? c->SprintFunc()(level.Tag()) : std::string(level.Tag());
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
    appendLine(*e);
    if (pending_.size() + line_.size() > kMaxWrite) flushOutput();
    if (line_.size() > kMaxWrite) {
      Writer->Write(line_);
    } else {
      pending_ += line_;
    }
  }
  // One huge line must not keep its memory for the life of the target.
  if (line_.capacity() > kMaxKeptBuffer) std::string().swap(line_);
  if (prefixed_.capacity() > kMaxKeptBuffer) std::string().swap(prefixed_);
}

// The results of writes are ignored: a console that cannot take a line
// must not stop the others.
void ConsoleTarget::flushOutput() {
  if (pending_.empty()) return;
  Writer->Write(pending_);
  pending_.clear();
}

void ConsoleTarget::appendLine(const Entry& entry) {
  line_.clear();
  switch (outputFunc) {
    case Output::Flag:
      line_ += flagFor(entry.Level);
      line_ += entry.String();
      break;
    case Output::Row: line_ = ColorizeRow(entry); break;
    case Output::Plain:
    case Output::Unset: line_ += entry.String(); break;
  }
  if (journal_) prefixLines(entry.Level);
  line_ += '\n';
}

void ConsoleTarget::prefixLines(const Level& level) {
  prefixed_.clear();
  internal::AppendWithJournalPriority(prefixed_, line_, level);
  line_.swap(prefixed_);
}

}  // namespace startup::log
