#include "startup/log/internal/entry_text.hpp"

#include <string>

namespace startup::log::internal {

namespace {

// "level|category|", made again only when the level or the category
// differs from the thread's last.
std::string_view levelAndCategory(const Level& level, std::string_view category) {
  struct Cache {
    int level = -1000;
    std::string category;
    std::string text;
  };
  thread_local Cache cache;
  if (level.Int() != cache.level || category != cache.category) {
    cache.category = category;
    cache.text.clear();
    cache.text += level.String();
    cache.text += '|';
    cache.text += category;
    cache.text += '|';
    cache.level = level.Int();
  }
  return cache.text;
}

}  // namespace

std::array<std::string_view, 3> EntryText(const Entry& entry) {
  return {levelAndCategory(entry.Level, entry.Category), entry.Message, entry.CallStack};
}

}  // namespace startup::log::internal
