// The retention scan's view of names. Input: pieces separated by "\0": a
// name, then the prefix, suffix, path and own name of a scanned entry, and a
// byte whose lowest bit says whether the prefix names the log directory.
//
// backupSuffixLength agrees with the regular expression
// "\.[0-9]{14,}\.[0-9]{5}$" (the length of its leftmost match, or 0).
// scanRuleFor walks a directory that the counted paths lie in; the log
// directory's own rule counts only paths below it; countsAsLogFile counts
// only paths that begin with the rule's prefix and end with its suffix once
// a backup suffix is removed, and counts the backup of every counted file
// that is not a backup itself.
#include <cstdint>
#include <regex>
#include <string>

#include "fuzz_support.hpp"
#include "startup/log/internal/file_names.hpp"
#include "startup/log/internal/log_scan.hpp"
#include "startup/log/log_files.hpp"

namespace {

using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;
using startup::log::internal::backupSuffixLength;

// The regular-expression engine recurses per character; longer names tell
// nothing more about a pattern anchored at the end.
constexpr std::size_t kMaxName = 512;

void checkSuffix(std::string_view name) {
  static const std::regex backup("\\.[0-9]{14,}\\.[0-9]{5}$");
  const std::string text(name);
  std::smatch m;
  const std::size_t want = std::regex_search(text, m, backup) ? static_cast<std::size_t>(m.length(0)) : 0;
  const std::size_t got = backupSuffixLength(name);
  if (got != want) {
    fail("backupSuffixLength(" + quoted(name) + ") = " + std::to_string(got) + ", want " + std::to_string(want));
  }
}

void checkScan(const std::string& prefix, const std::string& suffix, const std::string& path, const std::string& name,
               bool prefixIsDir) {
  const startup::log::internal::ScanRule rule = startup::log::internal::scanRuleFor(prefix, suffix, prefixIsDir);
  require(rule.suffix == suffix, "the rule keeps the suffix");
  require(rule.root == "." || rule.prefix.starts_with(rule.root), "the walked directory is part of the prefix");
  if (prefixIsDir) require(rule.root == prefix, "the log directory itself is walked");

  if (!startup::log::internal::countsAsLogFile(rule, path, name)) return;
  require(path.starts_with(rule.prefix) && path != rule.prefix, "a counted path begins with the prefix");
  require(!name.starts_with('.'), "hidden names never count");
  std::string_view rest(path);
  rest.remove_suffix(backupSuffixLength(rest));
  require(rest.ends_with(suffix), "a counted path ends with the suffix once a backup suffix is removed");
  if (prefixIsDir) {
    require(path.starts_with(rule.root == "/" ? "/" : rule.root + "/"), "only paths below the log directory count");
  }
  // A backup's backup is never made, and only the walk's starting point has
  // an empty name.
  if (backupSuffixLength(path) != 0 || name.empty()) return;
  const std::string backup = ".20240115103045.12345";
  require(startup::log::internal::countsAsLogFile(rule, path + backup, name + backup),
          "the backups of a counted file count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxName) return 0;
  const std::string_view text = startup::fuzz::asText(data, size);
  const std::vector<std::string_view> pieces = startup::fuzz::split(text, '\0');
  checkSuffix(pieces[0]);
  auto piece = [&](std::size_t i) { return i < pieces.size() ? std::string(pieces[i]) : std::string(); };
  const std::string flag = piece(5);
  checkScan(piece(1), piece(2), piece(3), piece(4), !flag.empty() && (flag.front() & 1) != 0);
  return 0;
}
