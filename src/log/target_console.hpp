// The console target: writes each admitted entry as one line to a byte
// stream, standard output by default, optionally with the level's colour.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "base/channel.hpp"
#include "log/filter.hpp"
#include "log/logger_core.hpp"
#include "log/writer.hpp"

namespace startup::log {

// A target that embeds a Filter, whose operations are the target's own.
class FilteredTarget : public Target, public Filter {
 public:
  void SetLevel(const Leveler& level) override { Filter::SetLevel(level); }
  void SetLevels(std::initializer_list<Level> levels) override { Filter::SetLevels(levels); }
};

// Whether the console colours its lines by default: the opposite of the
// colour decision, taken once.
bool DefaultColorMode();

class ConsoleTarget final : public FilteredTarget {
 public:
  // Initialises the filter, checks the writer and chooses the output from
  // ColorMode and ColorType.
  base::Error Open(const WriterPtr& errorWriter) override;
  // Writes an admitted entry as one line; the marker is handed to Close.
  void Process(const Entry* entry) override;
  // Returns once Process has received the end-of-stream marker.
  void Close() override;

  // The level's tag, coloured when the level has a colour, then the line.
  std::string ColorizeFlag(const Entry& entry) const;
  // The line, wrapped in the level's colour when it has one.
  std::string ColorizeRow(const Entry& entry) const;

  bool ColorMode = DefaultColorMode();
  // With ColorMode on: 0 colours only the tag, anything else the whole line.
  int ColorType = 0;
  WriterPtr Writer = Stdout();

 private:
  enum class Output { Unset, Plain, Flag, Row };

  void write(const Entry& entry);
  std::string_view flagFor(const Level& level);

  base::Channel<bool> close{0};
  Output outputFunc = Output::Unset;
  // The coloured tags of the defined levels, made at Open.
  std::array<std::string, 7> flags_;
  std::string line_;
};

std::shared_ptr<ConsoleTarget> NewConsoleTarget();

}  // namespace startup::log
