// Splitting the texts the end-to-end tests read: outputs, log files and the
// fake main program's records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace startup::e2e {

// The pieces of text between separators; a separator at the very end
// starts no further piece, and an empty text has none.
inline std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The lines of text, without their line feeds.
inline std::vector<std::string> Lines(std::string_view text) { return Split(text, '\n'); }

}  // namespace startup::e2e
