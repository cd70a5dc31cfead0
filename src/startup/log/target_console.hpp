// The console target: writes each admitted entry as one line to a byte
// stream, standard output by default, optionally with the level's colour.
#pragma once

#include <limits.h>

#include <array>
#include <memory>
#include <string>

#include "startup/log/target.hpp"
#include "startup/log/writer.hpp"

namespace startup::log {

// Whether the console colours its lines by default: the opposite of the
// colour decision, taken once.
bool DefaultColorMode();

// Whether the console begins each line with the syslog priority of its
// level ("<3>" for Error), which the system journal reads and removes.
enum class JournalMode {
  // When the writer's descriptor is the journal stream that JOURNAL_STREAM
  // names; looked at each time the target opens.
  Automatic,
  On,
  Off,
};

class ConsoleTarget final : public FilteredTarget {
 public:
  // The level's tag, coloured when the level has a colour, then the line.
  std::string ColorizeFlag(const Entry& entry) const;
  // The line, wrapped in the level's colour when it has one.
  std::string ColorizeRow(const Entry& entry) const;
  // A console waits for its reader (a pipe, a terminal).
  bool MayWait() const override { return true; }

  bool ColorMode = DefaultColorMode();
  // With ColorMode on: 0 colours only the tag, anything else the whole line.
  int ColorType = 0;
  WriterPtr Writer = Stdout();
  // The priority is "<2>" for Fatal, "<3>" Error, "<4>" Warn, "<5>" Okay,
  // "<6>" Info and Progress, "<7>" Debug, put at the start of every
  // physical line of an entry (a call stack's lines included), since the
  // journal reads it per line.
  JournalMode JournalPriority = JournalMode::Automatic;

 private:
  enum class Output { Unset, Plain, Flag, Row };

  // Checks the writer and chooses the output from ColorMode and ColorType.
  base::Error openOutput(const WriterPtr& errorWriter) override;
  // Takes each entry as one line, made where it waits. Lines wait until
  // the next would not fit in maxWrite_ or until a flush, and go out as one
  // write; a longer line goes out alone. Only whole lines are written.
  void write(std::span<const Entry* const> entries) override;
  void flushOutput() override;
  // Appends the entry's line, with its line feed, to out.
  void appendLine(const Entry& entry, std::string& out);
  std::string_view flagFor(const Level& level);

  // The console is shared with the child, which may write to it too; on a
  // pipe or a socket, a write of at most PIPE_BUF bytes is never
  // interleaved with another. Elsewhere (a terminal, a file, /dev/null)
  // writes are larger and fewer.
  static constexpr std::size_t kMaxWriteElsewhere = 64 * 1024;
  // A line buffer that grew beyond this is given back once written.
  static constexpr std::size_t kMaxKeptBuffer = 1024 * 1024;

  Output outputFunc = Output::Unset;
  bool journal_ = false;  // lines carry the priority prefix
  // The coloured tags of the defined levels, made at Open.
  std::array<std::string, 7> flags_;
  std::size_t maxWrite_ = PIPE_BUF;  // the largest write of several lines; set at Open
  std::string line_;                 // a line being made, before its journal priorities
  std::string pending_;              // whole lines waiting to be written
};

std::shared_ptr<ConsoleTarget> NewConsoleTarget();

}  // namespace startup::log
