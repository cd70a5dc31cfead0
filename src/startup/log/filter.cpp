/*
 * Sorts the category settings into exact names and prefixes, then tests an entry's level first and
 * its category second.
 */
#include "startup/log/filter.hpp"

namespace startup::log {

void Filter::Init() {
  catNames.clear();
  catPrefixes.clear();
  for (const auto& c : Categories) {
    // "net*" is kept as the prefix "net"; a lone "*" leaves an empty prefix, which matches every
    // category.
    if (!c.empty() && c.back() == '*') {
      catPrefixes.push_back(c.substr(0, c.size() - 1));
    } else {
      catNames.insert(c);
    }
  }
  if (Levels.has_value()) MaxLevel = Level(-1);
  hasCategory = !catNames.empty() || !catPrefixes.empty();
}

bool Filter::allowByRules(const Entry* entry) const {
  if (entry == nullptr) return true;
  const int level = entry->Level.Int();
  if (MaxLevel.Int() >= 0) {
    if (level > MaxLevel.Int()) return false;
  } else {
    if (!Levels.has_value()) return false;
    auto it = Levels->find(entry->Level);
    // A level mapped to false is refused like an absent one.
    if (it == Levels->end() || !it->second) return false;
  }
  return allowCategory(entry->Category);
}

bool Filter::allowCategory(const std::string& category) const {
  if (!hasCategory) return true;
  if (catNames.contains(category)) return true;
  for (const auto& prefix : catPrefixes) {
    if (category.starts_with(prefix)) return true;
  }
  return false;
}

// A level of 0 or more set here overrides Levels until the next Init.
void Filter::SetLevel(const Leveler& level) { MaxLevel = level.ToLevel(); }

void Filter::SetLevels(std::initializer_list<Level> levels) {
  // Drops the earlier map; an empty list then admits no level.
  Levels.emplace();
  for (const Level& l : levels) (*Levels)[l] = true;
}

}  // namespace startup::log
