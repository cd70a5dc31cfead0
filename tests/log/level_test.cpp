/*
 * Checks the name, tag, colour and emoji of the levels 0 to 6, the fallbacks for numbers outside
 * that range, and which levels a threshold admits. A lower number is more severe, so a threshold
 * admits its own number and those below it.
 */
#include "startup/log/level.hpp"

#include <gtest/gtest.h>

#include "startup/log/emojis.hpp"

namespace startup::log {
namespace {

TEST(Level, TablesForEveryDefinedLevel) {
  struct {
    int n;
    const char* name;
    const char* tag;
    color::Attribute attribute;
    const char* emoji;
  } cases[] = {
      {0, "Fatal", "[FATAL]", 95, "\xF0\x9F\x92\x80"}, {1, "Error", "[ERROR]", 91, "\xE2\x9D\x8C"},
      {2, "Warn", "[ WARN]", 93, "\xF0\x9F\x9F\xA1"},  {3, "Okay", "[ OKAY]", 92, "\xE2\x9C\x85"},
      {4, "Info", "[ INFO]", 97, "\xF0\x9F\x92\xAC"},  {5, "Progress", "[PROGR]", 90, "\xE2\x8C\x9B\xEF\xB8\x8F"},
      {6, "Debug", "[DEBUG]", 96, "\xF0\x9F\x90\x9B"},
  };
  for (const auto& c : cases) {
    Level l(c.n);
    EXPECT_EQ(l.Int(), c.n);
    EXPECT_EQ(l.String(), c.name);
    EXPECT_EQ(l.Tag(), c.tag);
    // Stops the test here on a null colour, which the next line would dereference.
    ASSERT_NE(l.Color(), nullptr);
    EXPECT_EQ(l.Color()->params, std::vector<color::Attribute>{c.attribute});
    EXPECT_EQ(GetLevelEmoji(l), c.emoji);
    EXPECT_EQ(l.ToLevel(), l);
  }
}

// The numbers -1 and 7 lie just past either end of the table. Color gives null there, so a caller
// must check it before use.
TEST(Level, FallbacksOutsideTheTable) {
  for (int n : {-1, 7, 1000}) {
    Level l(n);
    EXPECT_EQ(l.String(), "Unknown");
    EXPECT_EQ(l.Tag(), "[]");
    EXPECT_EQ(l.Color(), nullptr);
    EXPECT_EQ(GetLevelEmoji(l), "");
  }
  EXPECT_EQ(levelTag("Unknown"), "");
}

TEST(Level, IsEnabledAdmitsLevelsUpToItsOwn) {
  EXPECT_TRUE(LevelInfo.IsEnabled(LevelError));
  EXPECT_TRUE(LevelInfo.IsEnabled(LevelInfo));
  EXPECT_FALSE(LevelInfo.IsEnabled(LevelDebug));
  // No defined level is below Fatal's 0, but the comparison is by number alone, so -1 passes.
  EXPECT_TRUE(LevelFatal.IsEnabled(Level(-1)));
}

}  // namespace
}  // namespace startup::log
