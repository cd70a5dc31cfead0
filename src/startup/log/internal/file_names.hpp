// Not API: part of the logging library's machinery, not installed.
// Names of the file target's files: the dated pattern resolved from a
// configured name, the current name, the latest link and backups.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"
#include "startup/base/time_format.hpp"

namespace startup::log::internal {

// A configured file name split at its date placeholder "{date:<layout>}".
struct DatedName {
  std::string prefix;   // absolute path before the placeholder
  std::string suffix;   // the text after the placeholder
  std::string layout;   // the date layout; empty when the name has none
  std::string pattern;  // absolute name with "%v" where the date goes
  // Where that "%v" stands in pattern; npos when the name carries no date
  // (no placeholder, no closing brace, an empty layout, or a ".." after the
  // placeholder that takes its path element away). Any other "%v" of the
  // pattern belongs to the configured name and stays as it is.
  std::size_t dateAt = std::string::npos;
  base::Error err;
  // The text before the placeholder names a directory (ends with a slash
  // or a backslash, or the name begins with the placeholder): prefix is
  // then the log directory itself.
  bool prefixIsDir = false;
};

// Resolves a configured name: a relative one is taken from directory, or
// from the working directory when directory is empty. Only the name is
// looked at for the placeholder: a "{date:" or "%v" in directory is part of
// its path. Without a placeholder every text but the suffix and layout is
// the absolute name. A layout or suffix written with backslashes is used
// with slashes.
DatedName DateFormatFilename(std::string_view fileName, std::string_view directory = {});

// The pattern with date in place of the "%v" at dateAt; the pattern as it
// is when dateAt is npos.
std::string fillPattern(std::string_view pattern, std::size_t dateAt, std::string_view date);

// The default latest link: the pattern with "latest" for its date when it
// has one (dateAt not npos); otherwise ".latest" before the last "." of the
// whole path, or ".latest.log" appended when it has none.
std::string defaultSymlinkName(std::string_view pattern, std::size_t dateAt);

// The backup name of name for a rotation at t: name, ".", fourteen digits of
// local date and time, ".", the first five digits of the fraction (cut).
std::string backupName(std::string_view name, base::TimePoint t);

// What a look at a path found there.
enum class Presence { Absent, Present, Unknown };

// How many backup names a rotation tries before it gives up.
inline constexpr int kBackupNameTries = 100;

// A backup name for a rotation at t that names nothing yet: backupName(name,
// t), or, while that name is Present, the name of a moment 10 us later (so
// that no backup is ever overwritten). A look that cannot tell (Unknown: a
// name too long, a directory that cannot be searched) ends the search with
// that name, and the rename then reports what is wrong. Nothing when the
// first kBackupNameTries names are all taken.
std::optional<std::string> uniqueBackupName(std::string_view name, base::TimePoint t,
                                            const std::function<Presence(const std::string&)>& presence);

// The length of the backup suffix at the end of name ("." fourteen or more
// digits "." five digits), or 0 when it has none.
std::size_t backupSuffixLength(std::string_view name);

}  // namespace startup::log::internal
