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
    std::size_t emojiBytes;
  } cases[] = {
      {0, "Fatal", "[FATAL]", 95, 4}, {1, "Error", "[ERROR]", 91, 3}, {2, "Warn", "[ WARN]", 93, 4},
      {3, "Okay", "[ OKAY]", 92, 3},  {4, "Info", "[ INFO]", 97, 4},  {5, "Progress", "[PROGR]", 90, 6},
      {6, "Debug", "[DEBUG]", 96, 4},
  };
  for (const auto& c : cases) {
    Level l(c.n);
    EXPECT_EQ(l.Int(), c.n);
    EXPECT_EQ(l.String(), c.name);
    EXPECT_EQ(l.Tag(), c.tag);
    EXPECT_EQ(l.Tag().size(), 7u);
    EXPECT_EQ(levelTag(c.name).size(), 5u);
    ASSERT_NE(l.Color(), nullptr);
    EXPECT_EQ(l.Color()->params, std::vector<color::Attribute>{c.attribute});
    EXPECT_EQ(GetLevelEmoji(l).size(), c.emojiBytes);
    EXPECT_EQ(l.ToLevel(), l);
  }
  EXPECT_EQ(GetLevelEmoji(LevelProgress), "\xE2\x8C\x9B\xEF\xB8\x8F");
  EXPECT_EQ(GetLevelEmoji(LevelInfo), "\xF0\x9F\x92\xAC");
}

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
  EXPECT_TRUE(LevelFatal.IsEnabled(Level(-1)));
}

}  // namespace
}  // namespace startup::log
