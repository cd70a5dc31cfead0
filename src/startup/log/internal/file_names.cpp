#include "startup/log/internal/file_names.hpp"

#include <algorithm>
#include <chrono>

#include "startup/base/path.hpp"

namespace startup::log::internal {

namespace {

constexpr std::string_view kPlaceholder = "{date:";

std::string withSlashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The absolute and clean form of path: a relative path is taken from
// directory, or from the working directory when directory is empty.
base::Result<std::string> absolute(std::string_view path, std::string_view directory) {
  if (directory.empty() || path.starts_with('/')) return base::Abs(path);
  return base::Abs(base::Join({directory, path}));
}

// The absolute form of a text that begins a file name: its directory part
// is made absolute and cleaned, its last element is kept as it stands, so
// that a name beginning with "." or ".." stays in its directory instead of
// becoming a step through the tree.
base::Result<std::string> absoluteNamePrefix(std::string_view text, std::string_view directory) {
  const std::size_t slash = text.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  auto [abs, err] = absolute(dir, directory);
  if (err) return {{}, err};
  if (abs.back() != '/') abs += '/';
  abs += text.substr(dir.size());
  return {std::move(abs), {}};
}

// Whether the first path element of rest survives lexical cleaning: no ".."
// after it climbs back above it.
bool firstElementSurvives(std::string_view rest) {
  int depth = 0;
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) slash = rest.size();
    const std::string_view element = rest.substr(at, slash - at);
    if (element == "..") {
      if (--depth == 0) return false;
    } else if (!element.empty() && element != ".") {
      ++depth;
    }
    at = slash + 1;
  }
  return true;
}

}  // namespace

DatedName DateFormatFilename(std::string_view fileName, std::string_view directory) {
  DatedName d;
  const std::size_t at = fileName.find(kPlaceholder);
  if (at == std::string_view::npos) {
    auto [abs, err] = absolute(fileName, directory);
    d.err = err;
    d.prefix = d.pattern = abs;
    return d;
  }
  const std::string dirPart = at == 0 ? std::string("./") : std::string(fileName.substr(0, at));
  const std::string_view rest = fileName.substr(at + kPlaceholder.size());
  d.prefixIsDir = dirPart.back() == '/' || dirPart.back() == '\\';
  auto [abs, err] = d.prefixIsDir ? absolute(dirPart, directory) : absoluteNamePrefix(dirPart, directory);
  if (err) {
    d.prefix = dirPart;
    d.err = err;
    return d;
  }
  d.prefix = abs;
  const std::size_t close = rest.find('}');
  if (close == std::string_view::npos) {
    d.pattern = abs;
    return d;
  }
  d.layout = withSlashes(rest.substr(0, close));
  d.suffix = withSlashes(rest.substr(close + 1));
  if (!d.prefixIsDir) {
    d.pattern = abs + "%v" + d.suffix;
    if (!d.layout.empty()) d.dateAt = abs.size();
    return d;
  }
  // The date begins a path element below the directory; cleaning keeps that
  // element where it is unless a ".." of the suffix takes it away.
  const std::string dated = "%v" + d.suffix;
  d.pattern = base::Clean(abs + "/" + dated);
  if (!d.layout.empty() && firstElementSurvives(dated)) d.dateAt = abs == "/" ? 1 : abs.size() + 1;
  return d;
}

std::string fillPattern(std::string_view pattern, std::size_t dateAt, std::string_view date) {
  std::string name(pattern);
  if (dateAt != std::string::npos) name.replace(dateAt, 2, date);
  return name;
}

std::string defaultSymlinkName(std::string_view pattern, std::size_t dateAt) {
  if (dateAt != std::string::npos) return fillPattern(pattern, dateAt, "latest");
  std::string name(pattern);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ".latest.log";
  name.insert(dot, ".latest");
  return name;
}

std::string backupName(std::string_view name, base::TimePoint t) {
  std::string b(name);
  b += '.';
  base::AppendTime(b, base::ToLocal(t), "20060102150405.00000");
  return b;
}

std::optional<std::string> uniqueBackupName(std::string_view name, base::TimePoint t,
                                            const std::function<Presence(const std::string&)>& presence) {
  for (int tries = 0; tries < kBackupNameTries; ++tries, t += std::chrono::microseconds(10)) {
    std::string b = backupName(name, t);
    if (presence(b) != Presence::Present) return b;
  }
  return std::nullopt;
}

std::size_t backupSuffixLength(std::string_view name) {
  // From the end: exactly five digits, a dot, fourteen or more digits, a dot.
  const std::size_t n = name.size();
  if (n < 21) return 0;
  for (std::size_t i = n - 5; i < n; ++i) {
    if (!isDigit(name[i])) return 0;
  }
  if (name[n - 6] != '.') return 0;
  std::size_t i = n - 6;
  while (i > 0 && isDigit(name[i - 1])) --i;
  const std::size_t digits = n - 6 - i;
  if (digits < 14 || i == 0 || name[i - 1] != '.') return 0;
  return n - (i - 1);
}

}  // namespace startup::log::internal
