// Reading a process record from the Linux proc file system. The kernel
// writes /proc/<pid>/stat as one line:
//   <pid> (<command name>) <state> <ppid> <pgrp> <sid> <tty> ...
// The command name may hold spaces and parentheses, so it is found between
// the first "(" and the first ")" after it, and the fields after it are read
// in the manner of the scanf format "%c %d %d %d".
#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "startup/base/fd.hpp"
#include "startup/ps/process.hpp"

namespace startup::ps {
namespace {

// Blanks separate the numeric fields; a line end does not.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

base::Error unexpectedEnd() { return base::Error::New("unexpected EOF"); }

// Takes values off the front of a text, one scanf directive at a time. A
// directive that fails leaves its target untouched.
class fieldScanner {
 public:
  explicit fieldScanner(std::string_view text) : rest_(text) {}

  // %c: the next character as it stands, a blank included.
  base::Error Char(char& out) {
    if (rest_.empty()) return unexpectedEnd();
    out = rest_.front();
    rest_.remove_prefix(1);
    return {};
  }

  // A space in the format: any run of blanks, none included.
  void Blanks() {
    while (!rest_.empty() && isBlank(rest_.front())) rest_.remove_prefix(1);
  }

  // %d: an optional sign, then decimal digits whose value fits into int.
  base::Error Int(int& out) {
    std::size_t digits = 0;
    if (!rest_.empty() && (rest_[0] == '+' || rest_[0] == '-')) digits = 1;
    if (digits >= rest_.size()) return unexpectedEnd();
    if (!isDigit(rest_[digits])) return base::Error::New("expected integer");
    // from_chars takes a leading minus itself, but not a plus.
    const char* first = rest_.data() + (rest_[0] == '+' ? 1 : 0);
    int value = 0;
    auto [end, ec] = std::from_chars(first, rest_.data() + rest_.size(), value);
    if (ec != std::errc()) return base::Error::New("integer out of range");
    out = value;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return {};
  }

 private:
  std::string_view rest_;
};

// "%c %d %d %d" into state, ppid, pgrp and sid; the rest is not read.
base::Error scanFields(std::string_view text, UnixProcess& p) {
  fieldScanner in(text);
  if (base::Error err = in.Char(p.state)) return err;
  for (int* field : {&p.ppid, &p.pgrp, &p.sid}) {
    in.Blanks();
    if (base::Error err = in.Int(*field)) return err;
  }
  return {};
}

}  // namespace

base::Error parseStat(std::string_view text, UnixProcess& p) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return base::Error::New("no \"(\" before the command name");
  const std::size_t nameStart = open + 1;
  const std::size_t close = text.find(')', nameStart);
  if (close == std::string_view::npos) return base::Error::New("no \")\" after the command name");
  p.binary = text.substr(nameStart, close - nameStart);
  // Skip the ")" and the blank the kernel writes after it; a text that ends
  // there leaves nothing to scan, which the scan reports.
  const std::size_t fieldsStart = close + 2 <= text.size() ? close + 2 : text.size();
  return scanFields(text.substr(fieldsStart), p);
}

base::Error UnixProcess::Refresh() {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  auto [text, err] = base::ReadFile(path);
  if (err) return err;
  if (base::Error scanErr = parseStat(text, *this)) return base::Error::Wrap("scan " + path + ": ", scanErr);
  return {};
}

}  // namespace startup::ps
