#include "e2e/settings.hpp"

#include <algorithm>
#include <cctype>

namespace startup::e2e {

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

bool UnderEmulator() { return !kEmulator.empty(); }

std::vector<std::string> SupervisorCommand(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  for (std::string& word : split(kEmulator, ' ')) {
    if (!word.empty()) command.push_back(std::move(word));
  }
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<int> RestartCodes() {
  std::vector<int> codes;
  for (std::string piece : split(kRestartCodes, ',')) {
    if (!piece.empty() && piece.front() == '+') piece.erase(0, 1);
    if (piece.empty() || piece.size() > 9) continue;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (const int code = std::stoi(piece); code > 0) codes.push_back(code);
  }
  if (codes.empty()) codes.push_back(124);
  return codes;
}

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

std::string PidFileName() {
  const std::string_view stem = kMainExe.substr(0, kMainExe.find('.'));
  std::string name;
  bool inRun = false;
  for (char c : stem) {
    if (isWordChar(c)) {
      name += c;
      inRun = false;
    } else if (!inRun) {
      name += '_';
      inRun = true;
    }
  }
  return name + "_forked.pid";
}

}  // namespace startup::e2e
