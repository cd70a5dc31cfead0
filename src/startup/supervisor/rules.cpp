/*
 * Pure functions that turn the command line and a child's end into the supervisor's choices. The
 * parsed restart codes feed decide, whose checks run in a fixed order.
 */
#include "startup/supervisor/rules.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>

namespace startup {

namespace {

// A decimal integer with an optional sign and nothing else.
bool parseDecimal(std::string_view s, int& value) {
  // from_chars accepts a leading "-" but not "+", so one "+" is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses trailing characters, as in "12a"; a number too big for int sets ec.
  return ec == std::errc() && end == s.data() + s.size();
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<int> parseRestartCodes(std::string_view text) {
  std::vector<int> codes;
  for (;;) {
    const std::size_t comma = text.find(',');
    int code = 0;
    // For the last piece comma is npos, and substr then takes all that remains. "125,x,0" gives
    // {125}.
    if (parseDecimal(text.substr(0, comma), code) && code > 0) codes.push_back(code);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (codes.empty()) codes.push_back(kDefaultRestartCode);
  return codes;
}

bool isExitCode(int status, const std::vector<int>& codes) {
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

bool isSingleRun(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& a1 = args[0];
  if (a1 != "service") return !a1.starts_with('-');
  return args.size() > 1 && args[1] != "run";
}

std::string pidName(std::string_view mainExe) {
  const std::string_view stem = mainExe.substr(0, mainExe.find('.'));
  std::string name;
  bool inRun = false;
  for (char c : stem) {
    if (isWordChar(c)) {
      name += c;
      inRun = false;
    } else if (!inRun) {
      // Only replaced characters form a run: "my--app.bin" gives "my_app", but "a-_b" gives
      // "a__b", since a real "_" is kept.
      name += '_';
      inRun = true;
    }
  }
  return name;
}

std::string pidFileName(std::string_view mainExe) { return pidName(mainExe) + "_forked.pid"; }

Decision decide(const ExitStatus& status, const base::Error& waitError, bool singleRun,
                const std::vector<int>& restartCodes) {
  if (singleRun) return {Decision::Kind::EndQuietly};
  // Must precede the status checks: after a failed wait the status is a default one, not exited
  // with signal 0, which would count as a crash with code 128.
  if (waitError) return {Decision::Kind::RestartAtOnce};
  if (!status.exited) {
    const bool orderlyStop = status.signal == SIGINT || status.signal == SIGTERM;
    return orderlyStop ? Decision{Decision::Kind::EndQuietly} : Decision::Crashed(status.signal);
  }
  // Parsed codes are above 0, so an exit with 0 always ends supervision.
  if (isExitCode(status.code, restartCodes)) return {Decision::Kind::Restart};
  return Decision::Exit(status.code);
}

}  // namespace startup
