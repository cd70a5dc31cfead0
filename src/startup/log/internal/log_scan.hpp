// Not API: part of the logging library's machinery, not installed.
// The file target's opening scan: which files below the log directory are
// its own, found without looking at any other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"
#include "startup/log/log_files.hpp"

namespace startup::log::internal {

// Which paths the scan counts, and where it walks.
struct ScanRule {
  std::string root;    // the directory walked
  std::string prefix;  // a counted path begins with it
  std::string suffix;  // a counted path ends with it, after any backup suffix is removed
};

// The rule for a target's prefix and suffix. When the prefix is the log
// directory itself, that directory is walked and only paths below it count;
// otherwise the directory part of the prefix is walked.
ScanRule scanRuleFor(const std::string& filePrefix, const std::string& fileSuffix, bool prefixIsDir);

// Whether the scan counts the entry at path (its own name is name), by its
// name alone.
bool countsAsLogFile(const ScanRule& rule, std::string_view path, std::string_view name);

// Whether a directory at path may hold a path the scan counts: only such
// directories are walked into.
bool mayHoldLogFiles(const ScanRule& rule, std::string_view path);

// Walks the directory root (rule.root) without following links below it
// and records every counted file with its own modification time and
// identity, in the order visited (names sorted in each directory). Names
// are matched before anything is looked at, so that other files cost
// nothing, and only directories that may hold counted paths are walked
// into. An entry that vanishes meanwhile is passed over; one that cannot be
// read is passed over too, and the walk goes on: the first such failure
// is given back, saying how many more there were.
base::Error scanLogFiles(const base::Directory& root, const ScanRule& rule, std::vector<logFileInfo>& found);

}  // namespace startup::log::internal
