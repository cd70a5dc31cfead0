// Configured file names of the file target and what is made of them. Input:
// the configured name, then "\0" and a date text.
//
// DateFormatFilename: resolved names are absolute and clean; the parts of a
// dated name are the texts around the placeholder, backslashes used as
// slashes; and the pattern, filled with a date where dateAt says, names the
// same file as the configured name with the placeholder replaced by that
// date (a directory before the placeholder gets a separator after it),
// whatever "%v" the name holds of its own.
// fillPattern and defaultSymlinkName: the date replaces the two characters
// at dateAt only; the link name is the pattern with its date or ".latest"
// inserted.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "startup/base/path.hpp"
#include "startup/log/internal/file_names.hpp"

namespace {

using startup::base::Abs;
using startup::base::Clean;
using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;
using startup::log::internal::DatedName;
using startup::log::internal::defaultSymlinkName;
using startup::log::internal::fillPattern;

constexpr std::string_view kPlaceholder = "{date:";

std::string withSlashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool absoluteAndClean(const std::string& path) { return path.starts_with('/') && Clean(path) == path; }

void checkResolution(std::string_view name) {
  const DatedName d = startup::log::internal::DateFormatFilename(name);
  if (d.err) return;  // only a vanished working directory does this
  const std::size_t at = name.find(kPlaceholder);
  if (at == std::string_view::npos) {
    require(d.layout.empty() && d.suffix.empty() && !d.prefixIsDir, "a plain name has no date parts");
    require(d.prefix == d.pattern && absoluteAndClean(d.pattern), "a plain name resolves to one absolute name");
    return;
  }
  const std::string_view before = name.substr(0, at);
  const std::string_view rest = name.substr(at + kPlaceholder.size());
  const bool namesDir = before.empty() || before.ends_with('/') || before.ends_with('\\');
  require(d.prefixIsDir == namesDir, "the prefix names a directory when the text before the placeholder does");
  if (namesDir) {
    require(absoluteAndClean(d.prefix), "a directory prefix is absolute and clean");
  } else {
    // The directory part is absolute and clean; the last element begins the
    // file's name and stays as written ("." and ".." included).
    const std::size_t slash = d.prefix.rfind('/');
    const std::string dirPart = slash == 0 ? std::string("/") : d.prefix.substr(0, slash);
    require(absoluteAndClean(dirPart), "the prefix's directory is absolute and clean");
    require(std::string_view(d.prefix).substr(slash + 1) == before.substr(before.rfind('/') + 1),
            "the prefix ends with the last element written before the placeholder");
  }
  const std::size_t close = rest.find('}');
  if (close == std::string_view::npos) {
    require(d.layout.empty() && d.suffix.empty(), "without a closing brace there is no date");
    require(d.pattern == d.prefix, "without a closing brace the name is the text before the placeholder");
    return;
  }
  require(d.layout == withSlashes(rest.substr(0, close)), "the layout is the text inside the placeholder");
  require(d.suffix == withSlashes(rest.substr(close + 1)), "the suffix is the text after the placeholder");
  require(d.pattern.starts_with('/'), "the pattern is absolute");
  if (!d.prefixIsDir) {
    require(d.pattern == d.prefix + "%v" + d.suffix, "the pattern is the prefix, the date and the suffix");
  }
  if (d.layout.empty()) {
    require(d.dateAt == std::string::npos, "an empty layout is no date");
    return;
  }
  require(d.dateAt == std::string::npos || d.pattern.compare(d.dateAt, 2, "%v") == 0, "dateAt points at a %v");
  const std::string date = "20240115";
  // A name that begins with the placeholder lies in the working directory.
  const std::string dir = before.empty() ? std::string(".") : std::string(before);
  const std::string want = Abs(dir + (namesDir ? "/" : "") + date + d.suffix).value;
  const std::string got = Clean(fillPattern(d.pattern, d.dateAt, date));
  if (got != want) {
    fail("DateFormatFilename(" + quoted(name) + ") gave prefix " + quoted(d.prefix) + ", pattern " + quoted(d.pattern) +
         ": dated " + quoted(got) + ", want " + quoted(want));
  }
}

void checkFill(std::string_view pattern, std::size_t dateAt, std::string_view date) {
  const std::string filled = fillPattern(pattern, dateAt, date);
  if (dateAt == std::string_view::npos) {
    require(filled == pattern, "without a place for the date the pattern stays as it is");
  } else {
    require(filled.size() == pattern.size() - 2 + date.size() && filled.starts_with(pattern.substr(0, dateAt)) &&
                filled.substr(dateAt, date.size()) == date && filled.ends_with(pattern.substr(dateAt + 2)),
            "the date replaces the %v at dateAt");
    require(defaultSymlinkName(pattern, dateAt) == fillPattern(pattern, dateAt, "latest"),
            "a dated link is the latest date");
    return;
  }
  const std::string link = defaultSymlinkName(pattern, dateAt);
  const std::size_t dot = pattern.rfind('.');
  if (dot == std::string_view::npos) {
    require(link == std::string(pattern) + ".latest.log", "a link name without a dot gets .latest.log");
  } else {
    require(link.size() == pattern.size() + 7 && link.substr(dot, 7) == ".latest" &&
                link.starts_with(pattern.substr(0, dot)) && link.ends_with(pattern.substr(dot)),
            "a link name gets .latest before its last dot");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = startup::fuzz::asText(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view date = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  checkResolution(name);
  checkFill(name, std::string_view::npos, date);
  checkFill(name, name.find("%v"), date);
  checkFill(name, name.rfind("%v"), date);
  const DatedName d = startup::log::internal::DateFormatFilename(name);
  checkFill(d.pattern, d.dateAt, date);
  return 0;
}
