// The level and category test that every target applies to the entries the
// dispatcher hands it.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "startup/log/level.hpp"
#include "startup/log/logger_entry.hpp"

namespace startup::log {

class Filter {
 public:
  // Derives the category rules from Categories and settles the level rule:
  // when Levels is present, MaxLevel becomes -1 so that Levels decides.
  void Init();
  // Whether the target writes entry; an absent entry is admitted. Where
  // MaxLevel alone decides (no category rule), the test is made inline.
  bool Allow(const Entry* entry) const {
    if (!hasCategory && entry != nullptr && MaxLevel.Int() >= 0) return entry->Level.Int() <= MaxLevel.Int();
    return allowByRules(entry);
  }
  // Sets MaxLevel.
  void SetLevel(const Leveler& level);
  // Sets Levels to exactly these levels; takes effect at the next Init.
  void SetLevels(std::initializer_list<Level> levels);

  // Settings. A MaxLevel of 0 or more admits levels up to it; a negative one
  // leaves the decision to Levels. Categories holds exact names and
  // prefixes followed by "*". Allow reads them without a lock: change them
  // only while no thread calls Allow (for a target: while its core is
  // closed), and call Init after.
  Level MaxLevel{6};
  std::optional<std::map<Level, bool>> Levels;
  std::vector<std::string> Categories;

 private:
  bool allowByRules(const Entry* entry) const;
  bool allowCategory(const std::string& category) const;

  std::set<std::string, std::less<>> catNames;
  std::vector<std::string> catPrefixes;
  bool hasCategory = false;
};

}  // namespace startup::log
