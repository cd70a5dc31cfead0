#include "e2e/settings.hpp"

#include <algorithm>

#include "e2e/text.hpp"
#include "startup/rules.hpp"

namespace startup::e2e {

bool UnderEmulator() { return !kEmulator.empty(); }

std::vector<std::string> SupervisorCommand(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  for (std::string& word : Split(kEmulator, ' ')) {
    if (!word.empty()) command.push_back(std::move(word));
  }
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// The rules the supervisor applies to its build settings are tested on
// their own; here they only tell the tests which codes and names to expect.
std::vector<int> RestartCodes() { return parseRestartCodes(kRestartCodes); }

bool IsRestartCode(int status) {
  const std::vector<int> codes = RestartCodes();
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

int RestartCode() {
  for (int code : RestartCodes()) {
    if (code <= 255) return code;
  }
  return 0;
}

std::string PidFileName() { return pidFileName(kMainExe); }

}  // namespace startup::e2e
