/*
 * Checks which entries a Filter admits by passing hand-built entries to Allow. The level cases
 * sweep a range of levels and compare the list let through, while the category cases hold the
 * level fixed and vary the name. Rules are set first and then put into force by Init, which some
 * level cases omit to show what holds without it.
 */
#include "startup/log/filter.hpp"

#include <gtest/gtest.h>

#include <functional>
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
  // The ascending sweep fixes the order of the expected lists.
  for (int n = -1; n <= 7; ++n) {
    Entry e = entry(n);
    if (f.Allow(&e)) out.push_back(n);
  }
  return out;
}

TEST(Filter, LevelRule) {
  struct Case {
    const char* label;
    std::function<void(Filter&)> set;
    bool init;
    std::vector<int> admitted;  // of the levels -1 to 7
  } cases[] = {
      {"MaxLevel Info", [](Filter& f) { f.MaxLevel = LevelInfo; }, true, {-1, 0, 1, 2, 3, 4}},
      {"SetLevel Error", [](Filter& f) { f.SetLevel(LevelError); }, false, {-1, 0, 1}},
      {"Levels before Init: MaxLevel decides",
       [](Filter& f) {
         // Without Init the set has no effect: the default MaxLevel still admits everything up to
         // 6.
         f.SetLevels({LevelError, LevelInfo});
       },
       false,
       {-1, 0, 1, 2, 3, 4, 5, 6}},
      {"Levels after Init",
       [](Filter& f) {
         f.SetLevels({LevelError, LevelInfo});
       },
       true,
       {1, 4}},
      {"Levels present but empty", [](Filter& f) { f.Levels.emplace(); }, true, {}},
      {"a level mapped to false",
       [](Filter& f) {
         // A level mapped to false counts as absent, so 1 is refused and only 4 passes.
         f.Levels = std::map<Level, bool>{{LevelError, false}, {LevelInfo, true}};
       },
       true,
       {4}},
  };
  for (const auto& c : cases) {
    Filter f;
    c.set(f);
    if (c.init) f.Init();
    EXPECT_EQ(admitted(f), c.admitted) << c.label;
    if (c.init && f.Levels) {
      // Here -1 is no ordinary ceiling: level -1 itself is refused when the set is {1, 4}.
      EXPECT_EQ(f.MaxLevel.Int(), -1) << c.label << ": Levels decide from Init on";
    }
  }
}

TEST(Filter, CategoryRule) {
  struct Case {
    // A trailing star matches any continuation, even none, so "db*" takes "db"; an empty name
    // matches only itself, and an empty list admits every category.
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
      // Level 4 is within the default MaxLevel, so the category alone decides.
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
  // The entry passed through "db*" before; a prefix left over from the earlier Init would still
  // admit it.
  f.Categories = {"other"};
  f.Init();
  EXPECT_FALSE(f.Allow(&e)) << "Init starts the rules afresh";
}

}  // namespace
}  // namespace startup::log
