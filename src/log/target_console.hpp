// The console target: writes each admitted entry as one line to a byte
// stream, standard output by default, optionally with the level's colour.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "log/target.hpp"
#include "log/writer.hpp"

namespace startup::log {

// Whether the console colours its lines by default: the opposite of the
// colour decision, taken once.
bool DefaultColorMode();

class ConsoleTarget final : public FilteredTarget {
 public:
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

  // Checks the writer and chooses the output from ColorMode and ColorType.
  base::Error openOutput(const WriterPtr& errorWriter) override;
  // Writes each entry as one line.
  void write(std::span<const Entry* const> entries) override;
  void writeLine(const Entry& entry);
  std::string_view flagFor(const Level& level);

  Output outputFunc = Output::Unset;
  // The coloured tags of the defined levels, made at Open.
  std::array<std::string, 7> flags_;
  std::string line_;
};

std::shared_ptr<ConsoleTarget> NewConsoleTarget();

}  // namespace startup::log
