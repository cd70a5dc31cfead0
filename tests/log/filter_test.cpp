#include "log/filter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace startup::log {
namespace {

Entry entry(int level, std::string category = "app") {
  Entry e;
  e.Level = Level(level);
  e.Category = std::move(category);
  return e;
}

std::vector<int> admitted(const Filter& f) {
  std::vector<int> out;
  for (int n = -1; n <= 7; ++n) {
    Entry e = entry(n);
    if (f.Allow(&e)) out.push_back(n);
  }
  return out;
}

TEST(Filter, LevelRule) {
  Filter f;
  f.MaxLevel = LevelInfo;
  f.Init();
  EXPECT_EQ(admitted(f), (std::vector<int>{-1, 0, 1, 2, 3, 4}));

  Filter set;
  set.SetLevels({LevelError, LevelInfo});
  EXPECT_EQ(admitted(set), (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6})) << "before Init, MaxLevel decides";
  set.Init();
  EXPECT_EQ(set.MaxLevel.Int(), -1);
  EXPECT_EQ(admitted(set), (std::vector<int>{1, 4}));

  Filter empty;
  empty.Levels.emplace();
  empty.Init();
  EXPECT_TRUE(admitted(empty).empty());

  Filter mappedFalse;
  mappedFalse.Levels = std::map<Level, bool>{{LevelError, false}, {LevelInfo, true}};
  mappedFalse.Init();
  EXPECT_EQ(admitted(mappedFalse), (std::vector<int>{4}));
}

TEST(Filter, CategoryRule) {
  struct Case {
    std::vector<std::string> categories;
    std::vector<std::string> pass, fail;
  } cases[] = {
      {{"app", "db*"}, {"app", "db", "dbx", "db.pool"}, {"app2", "xdb", "", "App"}},
      {{"*"}, {"", "anything"}, {}},
      {{""}, {""}, {"app"}},
      {{}, {"", "app", "x"}, {}},
  };
  for (const auto& c : cases) {
    Filter f;
    f.Categories = c.categories;
    f.Init();
    for (const auto& name : c.pass) {
      Entry e = entry(4, name);
      EXPECT_TRUE(f.Allow(&e)) << "\"" << name << "\"";
    }
    for (const auto& name : c.fail) {
      Entry e = entry(4, name);
      EXPECT_FALSE(f.Allow(&e)) << "\"" << name << "\"";
    }
  }
}

TEST(Filter, AbsentEntryPassesAndInitIsIdempotent) {
  Filter f;
  f.Categories = {"app", "db*"};
  f.MaxLevel = Level(0);
  f.Init();
  f.Init();
  EXPECT_TRUE(f.Allow(nullptr));
  Entry e = entry(0, "dbx");
  EXPECT_TRUE(f.Allow(&e));
  f.Categories = {"other"};
  f.Init();
  EXPECT_FALSE(f.Allow(&e)) << "Init starts the rules afresh";
}

TEST(Filter, SetLevelSetsTheMaximum) {
  Filter f;
  f.SetLevel(LevelError);
  EXPECT_EQ(admitted(f), (std::vector<int>{-1, 0, 1}));
}

}  // namespace
}  // namespace startup::log
