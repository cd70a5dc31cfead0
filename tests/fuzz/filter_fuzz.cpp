// A target's filter with arbitrary settings and entries, against a
// reference. Input: three setting bytes (the maximum level; the levels
// mapped to true; the levels mapped to false, with the top bit saying
// whether Levels is present), then "\0", the categories one per line (none
// when empty), "\0", and the entries one per line, each a level byte followed
// by its category.
//
// The reference: a level passes the maximum when that is 0 or more, else
// only Levels decides (which, when present, makes the maximum -1 at Init);
// without categories every category passes; otherwise an entry passes an
// exact name, or a prefix written with a trailing "*" ("*" alone passes
// all). Init again gives the same answers; Init after the categories
// changed follows the new ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "startup/log/filter.hpp"

namespace {

using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::split;
using startup::log::Entry;
using startup::log::Filter;
using startup::log::Level;

unsigned char byteOf(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

bool referenceAllows(int maxLevel, const std::optional<std::map<Level, bool>>& levels,
                     const std::vector<std::string>& categories, const Entry& e) {
  if (levels.has_value()) maxLevel = -1;
  if (maxLevel >= 0) {
    if (e.Level.Int() > maxLevel) return false;
  } else {
    if (!levels.has_value()) return false;
    auto it = levels->find(e.Level);
    if (it == levels->end() || !it->second) return false;
  }
  if (categories.empty()) return true;
  for (const std::string& c : categories) {
    if (c.ends_with('*') ? e.Category.starts_with(std::string_view(c).substr(0, c.size() - 1)) : e.Category == c) {
      return true;
    }
  }
  return false;
}

void check(const Filter& f, int maxLevel, const std::optional<std::map<Level, bool>>& levels,
           const std::vector<std::string>& categories, const std::vector<Entry>& entries, const char* when) {
  if (!f.Allow(nullptr)) fail("an absent entry is refused");
  for (const Entry& e : entries) {
    const bool want = referenceAllows(maxLevel, levels, categories, e);
    if (f.Allow(&e) != want) {
      std::string cats;
      for (const std::string& c : categories) cats += " " + quoted(c);
      fail(std::string(when) + ": entry at level " + std::to_string(e.Level.Int()) + " in " + quoted(e.Category) +
           (want ? " refused" : " admitted") + " with maximum " + std::to_string(maxLevel) + ", Levels " +
           (levels ? "present" : "absent") + ", categories" + cats);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = split(startup::fuzz::asText(data, size), '\0');
  const std::string_view settings = parts[0];
  const int maxLevel = byteOf(settings, 0) % 9 - 1;  // -1 to 7
  std::optional<std::map<Level, bool>> levels;
  if ((byteOf(settings, 2) & 0x80) != 0) {
    levels.emplace();
    for (int l = 0; l < 7; ++l) {
      if ((byteOf(settings, 1) >> l & 1) != 0) {
        (*levels)[Level(l)] = true;
      } else if ((byteOf(settings, 2) >> l & 1) != 0) {
        (*levels)[Level(l)] = false;
      }
    }
  }
  std::vector<std::string> categories;
  if (parts.size() > 1 && !parts[1].empty()) {
    for (std::string_view c : split(parts[1], '\n')) categories.emplace_back(c);
  }
  std::vector<Entry> entries;
  if (parts.size() > 2) {
    for (std::string_view line : split(parts[2], '\n')) {
      Entry& e = entries.emplace_back();
      e.Level = Level(byteOf(line, 0) % 9 - 1);
      e.Category = line.empty() ? std::string() : std::string(line.substr(1));
    }
  }

  Filter f;
  f.MaxLevel = Level(maxLevel);
  f.Levels = levels;
  f.Categories = categories;
  f.Init();
  check(f, maxLevel, levels, categories, entries, "after Init");
  f.Init();
  check(f, maxLevel, levels, categories, entries, "after a second Init");
  if (!categories.empty()) {
    categories.pop_back();
    f.Categories = categories;
    f.Init();
    check(f, maxLevel, levels, categories, entries, "after Init with one category less");
  }
  return 0;
}
