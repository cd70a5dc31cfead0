#include "e2e/settings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "e2e/text.hpp"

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

namespace {

// What a build's settings must give, written out by hand for the builds
// the project knows, so that the tests do not take their expectations
// from the code they test. Another build adds its line here.
struct Expected {
  std::string_view mainExe, restartCodes;
  std::vector<int> codes;
  std::string_view pidFile;
};

const Expected& expected() {
  static const Expected known[] = {
      {"Corvane", "124", {124}, "Corvane_forked.pid"},
      {"web-ui.exe", "124,125", {124, 125}, "web_ui_forked.pid"},
  };
  for (const Expected& e : known) {
    if (e.mainExe == kMainExe && e.restartCodes == kRestartCodes) return e;
  }
  std::fprintf(stderr, "e2e: no expected values for MAIN_EXE \"%.*s\" and RESTART_CODES \"%.*s\"; add them to %s\n",
               static_cast<int>(kMainExe.size()), kMainExe.data(), static_cast<int>(kRestartCodes.size()),
               kRestartCodes.data(), __FILE__);
  std::abort();
}

}  // namespace

std::vector<int> RestartCodes() { return expected().codes; }

bool IsRestartCode(int status) {
  const std::vector<int> codes = RestartCodes();
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

int RestartCode() {
  for (int code : RestartCodes()) {
    if (code <= 255) return code;
  }
  std::fprintf(stderr,
               "e2e: no restart code of RESTART_CODES \"%.*s\" can be an exit status; a build the tests know "
               "has one\n",
               static_cast<int>(kRestartCodes.size()), kRestartCodes.data());
  std::abort();
}

std::string PidFileName() { return std::string(expected().pidFile); }

}  // namespace startup::e2e
