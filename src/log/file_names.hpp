// Names of the file target's files: the dated pattern resolved from a
// configured name, the current name, the latest link and backups.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time_format.hpp"

namespace startup::log {

// A configured file name split at its date placeholder "{date:<layout>}".
struct DatedName {
  std::string prefix;   // absolute path before the placeholder
  std::string suffix;   // the text after the placeholder
  std::string layout;   // the date layout; empty when the name has none
  std::string pattern;  // absolute name with "%v" where the date goes
  base::Error err;
  // The text before the placeholder names a directory (ends with a slash
  // or a backslash, or the name begins with the placeholder): prefix is
  // then the log directory itself.
  bool prefixIsDir = false;
};

// Resolves a configured name against the working directory. Without a
// placeholder every text but the suffix and layout is the absolute name.
// A layout or suffix written with backslashes is used with slashes.
DatedName DateFormatFilename(std::string_view fileName);

// The pattern with its "%v" replaced by date (the first "%v" only; other
// percent signs stay as they are).
std::string fillPattern(std::string_view pattern, std::string_view date);

// The default latest link: the pattern with "latest" for the date when
// dated; otherwise ".latest" before the last "." of the whole path, or
// ".latest.log" appended when it has none.
std::string defaultSymlinkName(std::string_view pattern, bool dated);

// The backup name of name for a rotation at t: name, ".", fourteen digits of
// local date and time, ".", the first five digits of the fraction (cut).
std::string backupName(std::string_view name, base::TimePoint t);

// The length of the backup suffix at the end of name ("." fourteen or more
// digits "." five digits), or 0 when it has none.
std::size_t backupSuffixLength(std::string_view name);

}  // namespace startup::log
