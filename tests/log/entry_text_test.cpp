// The text of an entry that a line and a syslog message share.
#include "startup/log/internal/entry_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using startup::log::Entry;
using startup::log::Level;
using startup::log::LevelError;
using startup::log::LevelInfo;

std::string joined(const Entry& e) {
  std::string text;
  for (std::string_view piece : startup::log::internal::EntryText(e)) text += piece;
  return text;
}

// One thread's entries in turn: "level|category|" is kept for the last
// pair, so each differs from the one before in the level, the category, or
// neither.
TEST(EntryText, FollowsEachChangeOfLevelAndCategory) {
  struct {
    Level level;
    const char* category;
    const char* callStack;
    const char* want;
  } cases[] = {
      {LevelInfo, "net", "", "Info|net|m"},
      {LevelInfo, "net", "\nsrc/a.cpp:3", "Info|net|m\nsrc/a.cpp:3"},
      {LevelError, "net", "", "Error|net|m"},
      {LevelError, "ne", "", "Error|ne|m"},  // a shorter category, the start of the last
      {LevelError, "", "", "Error||m"},
      {Level(9), "", "", "Unknown||m"},
      {LevelInfo, "net", "", "Info|net|m"},
  };
  for (const auto& c : cases) {
    const Entry e{.Level = c.level,
                  .Category = c.category,
                  .Message = "m",
                  .Time = {},
                  .CallStack = c.callStack,
                  .FormattedMessage = {}};
    EXPECT_EQ(joined(e), c.want);
  }
}

}  // namespace
