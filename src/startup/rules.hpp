// The supervisor's decisions that depend on its inputs alone: the restart
// codes, the mode chosen by the command line, and the pid file's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace startup {

// The code used when the restart-code text names no valid code.
inline constexpr int kDefaultRestartCode = 124;

// Splits text at every ",", without trimming, and keeps each piece that is
// a decimal integer greater than 0, in order; {124} when none is.
std::vector<int> parseRestartCodes(std::string_view text);

// Whether status is one of codes.
bool isExitCode(int status, const std::vector<int>& codes);

// Whether the arguments (after the program name) ask for one run of the
// child instead of supervision: a first argument that is not "service" and
// does not begin with "-", or "service" followed by anything but "run".
bool isSingleRun(const std::vector<std::string>& args);

// The part of mainExe before its first ".", with every run of characters
// other than ASCII letters, digits and "_" replaced by one "_".
std::string pidName(std::string_view mainExe);

// pidName(mainExe) followed by "_forked.pid".
std::string pidFileName(std::string_view mainExe);

}  // namespace startup
