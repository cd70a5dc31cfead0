// Not API: part of the logging library's machinery, not installed.
// The text of an entry that a line carries after its pid and time, and a
// syslog message after its header: "level|category|", the message and the
// call stack.
#pragma once

#include <array>
#include <string_view>

#include "startup/log/logger_entry.hpp"

namespace startup::log::internal {

// The text's three pieces, in order. "level|category|" is kept per thread
// for the last level and category asked for: its view holds until the
// thread's next call.
std::array<std::string_view, 3> EntryText(const Entry& entry);

}  // namespace startup::log::internal
