// The line layout: how an entry becomes the text that targets write.
#pragma once

#include <functional>
#include <string>

#include "startup/log/logger_entry.hpp"

namespace startup::log {

class Logger;

// Writes the line of an entry into line, which arrives empty (its capacity
// kept from earlier use). May be called from several threads at once.
// It takes the logger because a line carries more than the entry: the
// process id the logger's core read when it was made, and the logger's
// Emoji setting; a custom layout may want its category or core settings.
using Formatter = std::function<void(const Logger& logger, const Entry& entry, std::string& line)>;

// The default layout, eleven pieces with nothing between them:
// emoji (when on), pid, "|", local time "2006-01-02 15:04:05", "|", level
// name, "|", category, "|", message, call stack. No line end.
void NormalFormatter(const Logger& logger, const Entry& entry, std::string& line);
std::string NormalFormatter(const Logger& logger, const Entry& entry);

// Appends the 19-character local time of t ("2006-01-02 15:04:05"). The
// text is kept per thread and made again only when the second changes.
void AppendLineTime(std::string& out, base::TimePoint t);

}  // namespace startup::log
