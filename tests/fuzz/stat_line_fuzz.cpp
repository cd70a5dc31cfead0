// The stat-line scan of the process table on arbitrary bytes, against a
// reference scan written straight from the line's layout:
//   <pid> (<command name>) <state> <ppid> <pgrp> <sid> ...
// The record must match the reference field by field, including the fields
// a failing scan has already filled; pid is never touched.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "startup/ps/process.hpp"

namespace {

using startup::fuzz::fail;
using startup::fuzz::quoted;
using startup::fuzz::require;
using startup::ps::UnixProcess;

constexpr int kPid = 4242;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// An optional sign, then at least one digit; the whole run of digits is
// taken and its value must lie within int.
std::optional<int> takeInt(std::string_view& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t first = i;
  constexpr std::int64_t kBeyond = std::int64_t{INT_MAX} + 2;
  std::int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = std::min(value * 10 + (s[i] - '0'), kBeyond);
  if (i == first) return std::nullopt;
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  s.remove_prefix(i);
  return static_cast<int>(value);
}

// The record a scan of text must leave in a fresh record, and whether the
// scan must succeed.
struct Expected {
  UnixProcess p{kPid};
  bool complete = false;
};

Expected reference(std::string_view text) {
  Expected e;
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return e;
  const std::size_t close = text.find(')', open + 1);
  if (close == std::string_view::npos) return e;
  e.p.binary = std::string(text.substr(open + 1, close - open - 1));
  // The character after ")" is skipped whatever it is.
  std::string_view rest = text.substr(std::min(close + 2, text.size()));
  if (rest.empty()) return e;
  e.p.state = rest.front();
  rest.remove_prefix(1);
  for (int* field : {&e.p.ppid, &e.p.pgrp, &e.p.sid}) {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    const std::optional<int> value = takeInt(rest);
    if (!value) return e;
    *field = *value;
  }
  e.complete = true;
  return e;
}

std::string describe(const UnixProcess& p) {
  return "{binary " + quoted(p.binary) + " state " + std::to_string(static_cast<int>(p.state)) + " ppid " +
         std::to_string(p.ppid) + " pgrp " + std::to_string(p.pgrp) + " sid " + std::to_string(p.sid) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = startup::fuzz::asText(data, size);
  UnixProcess p(kPid);
  const startup::base::Error err = startup::ps::parseStat(text, p);

  require(p.pid == kPid, "the scan leaves pid alone");
  require(p.binary.empty() || text.find(p.binary) != std::string_view::npos, "the command name is a part of the text");
  require(p.binary.find(')') == std::string::npos, "the command name ends at the first \")\"");
  require(!err || !err.Text().empty(), "an error has a text");

  const Expected want = reference(text);
  if (p.binary != want.p.binary || p.state != want.p.state || p.ppid != want.p.ppid || p.pgrp != want.p.pgrp ||
      p.sid != want.p.sid || static_cast<bool>(err) == want.complete) {
    fail("parseStat(" + quoted(text) + ") gave " + describe(p) + (err ? " and error " + err.Text() : " complete") +
         ", want " + describe(want.p) + (want.complete ? " complete" : " and an error"));
  }
  return 0;
}
